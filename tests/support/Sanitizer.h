#pragma once

// Under AddressSanitizer freed memory waits in a quarantine and every
// allocation carries shadow memory, so a process's resident size says
// nothing about its own use: memory bounds are checked in the plain build.
// A fault in the engine is caught by the sanitizer first, which reports it
// and aborts, so the signal that ends such a process is SIGABRT there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
inline constexpr bool kResidentMemoryMeaningful = !kUnderAddressSanitizer;
inline constexpr const char* kEngineFaultSignal = kUnderAddressSanitizer ? "SIGABRT" : "SIGSEGV";
