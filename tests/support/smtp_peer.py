#!/usr/bin/python3
"""An SMTP server for the mail tests, on 127.0.0.1 and a free port.

Offers STARTTLS (when given a certificate) and AUTH PLAIN/LOGIN after it.
Every message received is written to <dir>/msg-<n>.json: the envelope, whether
the session was under TLS and logged in, the raw message, and what Python's
email package reads from it. Prints "PORT <n>" when ready; stops when its
standard input closes or after --lifetime seconds.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def describe(data):
    raw = email.message_from_bytes(data)  # compat32: header texts as sent
    msg = email.message_from_bytes(data, policy=email.policy.default)
    info = {
        "headers": {name: str(msg[name]) for name in
                    ("From", "Reply-To", "To", "Subject", "Date", "Message-ID", "MIME-Version")
                    if msg[name] is not None},
        "subject_raw": raw["Subject"],
        "content_type": msg.get_content_type(),
        "is_multipart": msg.is_multipart(),
        "parts": [],
        "defects": [str(d) for part in msg.walk() for d in part.defects],
    }
    if msg.is_multipart():
        for part in msg.iter_parts():
            payload = part.get_payload(decode=True) or b""
            charset = part.get_content_charset()
            info["parts"].append({
                "content_type": part.get_content_type(),
                "charset": charset,
                "cte": part.get("Content-Transfer-Encoding"),
                "payload_hex": payload.hex(),
                "text": payload.decode(charset) if charset else None,
            })
    return info


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        data = envelope.original_content or envelope.content
        login = None
        if isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode("utf-8", "replace")
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "authenticated": bool(session.authenticated),
            "login": login,
            "raw_b64": base64.b64encode(data).decode("ascii"),
        }
        record.update(describe(data))
        path = os.path.join(self.folder, "msg-%d.json" % self.count)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == args.user
              and auth_data.password.decode("utf-8", "replace") == args.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    handler = Handler(args.dir)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(handler, hostname="zqtest.localhost", tls_context=context,
                         require_starttls=context is not None, authenticator=authenticator,
                         auth_required=args.auth_required, auth_require_tls=context is not None,
                         decode_data=False),
            host="127.0.0.1", port=0)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        stop = loop.create_future()

        def on_input():
            if not os.read(sys.stdin.fileno(), 4096) and not stop.done():
                stop.set_result(None)

        loop.add_reader(sys.stdin.fileno(), on_input)
        try:
            await asyncio.wait_for(stop, timeout=args.lifetime)
        except asyncio.TimeoutError:
            pass
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
