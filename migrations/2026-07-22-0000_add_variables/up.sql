CREATE TABLE IF NOT EXISTS "variable" (
    "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    "uuid" VARCHAR NOT NULL UNIQUE,
    "name" VARCHAR NOT NULL,
    "type" VARCHAR NOT NULL,
    "persistent" BOOLEAN NOT NULL,
    "value" TEXT NOT NULL,
    CHECK ("type" IN ('string', 'number', 'boolean'))
);

CREATE UNIQUE INDEX IF NOT EXISTS "variable_index_name_nocase" ON "variable" ("name" COLLATE NOCASE);
