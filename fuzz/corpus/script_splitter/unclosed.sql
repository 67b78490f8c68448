/* unclosed
insert into A values ('x);
