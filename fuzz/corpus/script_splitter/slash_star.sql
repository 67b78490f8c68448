set term / ;
/* c */ select 4/2 from rdb$database /
set term * ;
select 1 from rdb$database */ *
