CREATE DATABASE 'localhost:/tmp/x.fdb' USER 'SYSDBA' PASSWORD 'pw' PAGE_SIZE = 16384 DEFAULT CHARACTER SET WIN1251;
CONNECT 'x' USER u PASSWORD p ROLE r;
update T set A = :P1 where B = :p_2;
DROP DATABASE;
commit work retain;