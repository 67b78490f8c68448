INSERT INTO T VALUES ('a;b'); INSERT INTO T VALUES ("x;y"); -- c;
/* d; */ INSERT INTO T VALUES ('it''s');
