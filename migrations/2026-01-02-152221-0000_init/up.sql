CREATE TABLE IF NOT EXISTS "profile" (
    "id" INTEGER NOT NULL,
    "name" VARCHAR NOT NULL,
    PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "board" (
    "id" INTEGER NOT NULL,
    "profile_id" INTEGER NOT NULL,
    "uuid" VARCHAR NOT NULL,
    "name" VARCHAR,
    "icon" VARCHAR,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "page" (
    "board_id" INTEGER NOT NULL,
    "position" INTEGER NOT NULL,
    PRIMARY KEY ("board_id", "position"),
    FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "item" (
    "id" INTEGER NOT NULL,
    "board_id" INTEGER NOT NULL,
    "row" INTEGER NOT NULL,
    "col" INTEGER NOT NULL,
    "state" TEXT,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE UNIQUE INDEX IF NOT EXISTS "item_index_board_id_row_col" ON "item" ("board_id", "row", "col");

CREATE TABLE IF NOT EXISTS "title" (
    "state_id" INTEGER NOT NULL,
    "font" VARCHAR,
    "title" VARCHAR,
    "align" VARCHAR,
    "color" VARCHAR,
    "size" INTEGER,
    PRIMARY KEY ("state_id"),
    FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "icon" (
    "id" INTEGER NOT NULL,
    "state_id" INTEGER NOT NULL,
    "position" INTEGER NOT NULL,
    "path" VARCHAR NOT NULL,
    "version" INTEGER NOT NULL,
    "color" VARCHAR,
    "scale" INTEGER,
    "mode" VARCHAR,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE UNIQUE INDEX IF NOT EXISTS "icon_index_state_id_position" ON "icon" ("state_id", "position");

CREATE TABLE IF NOT EXISTS "color" (
    "state_id" INTEGER NOT NULL,
    "color" VARCHAR,
    PRIMARY KEY ("state_id"),
    FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "action" (
    "id" INTEGER NOT NULL,
    "uuid" VARCHAR NOT NULL UNIQUE,
    "action_list_id" INTEGER NOT NULL,
    "type" VARCHAR NOT NULL,
    "group" VARCHAR NOT NULL,
    "position" INTEGER NOT NULL,
    "settings" TEXT,
    "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "plugin" (
    "id" INTEGER NOT NULL,
    "name" VARCHAR NOT NULL UNIQUE,
    "settings" TEXT,
    PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "style" (
    "profile_id" INTEGER NOT NULL,
    "spacing" INTEGER,
    "item_border" INTEGER,
    "item_border_color" VARCHAR,
    "item_border_radius" INTEGER,
    "item_background_color" VARCHAR,
    "item_background_image" VARCHAR,
    "background_image" VARCHAR,
    "background_color" VARCHAR,
    PRIMARY KEY ("profile_id"),
    FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "layout" (
    "profile_id" INTEGER NOT NULL,
    "rows" INTEGER,
    "cols" INTEGER,
    PRIMARY KEY ("profile_id"),
    FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "state" (
    "id" INTEGER NOT NULL,
    "uuid" VARCHAR NOT NULL UNIQUE,
    "item_id" INTEGER NOT NULL,
    "title" VARCHAR,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "trigger" (
    "id" INTEGER NOT NULL,
    "action_list_id" INTEGER NOT NULL,
    "item_id" INTEGER NOT NULL,
    "type" VARCHAR NOT NULL,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
    FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE UNIQUE INDEX IF NOT EXISTS "trigger_index_item_id_type" ON "trigger" ("item_id", "type");

CREATE TABLE IF NOT EXISTS "event_group" (
    "id" INTEGER NOT NULL,
    "name" VARCHAR NOT NULL,
    "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
    PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "queue" (
    "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    "name" VARCHAR NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE IF NOT EXISTS "event" (
    "id" INTEGER NOT NULL,
    "action_list_id" INTEGER NOT NULL,
    "item_id" INTEGER,
    "event_group_id" INTEGER,
    "queue_id" INTEGER,
    "name" VARCHAR NOT NULL DEFAULT '',
    "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
    "settings" TEXT,
    PRIMARY KEY ("id"),
    CHECK ("item_id" IS NULL OR "queue_id" IS NULL),
    FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
    FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
    FOREIGN KEY ("event_group_id") REFERENCES "event_group" ("id") ON UPDATE NO ACTION ON DELETE SET NULL,
    FOREIGN KEY ("queue_id") REFERENCES "queue" ("id") ON UPDATE NO ACTION ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS "event_source" (
    "id" INTEGER NOT NULL,
    "event_id" INTEGER NOT NULL,
    "group" VARCHAR NOT NULL,
    "type" VARCHAR NOT NULL,
    "settings" TEXT,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("event_id") REFERENCES "event" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS "event_source_index_group_type" ON "event_source" ("group", "type");

CREATE TABLE IF NOT EXISTS "action_list" (
    "id" INTEGER NOT NULL UNIQUE,
    PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "action_child_list" (
    "id" INTEGER NOT NULL UNIQUE,
    "action_id" INTEGER NOT NULL,
    "action_list_id" INTEGER NOT NULL,
    "role" VARCHAR NOT NULL,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("action_id") REFERENCES "action" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
    FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "client" (
    "id" INTEGER NOT NULL,
    "uuid" VARCHAR NOT NULL,
    "name" VARCHAR NOT NULL,
    "profile_id" INTEGER NOT NULL,
    "board_id" INTEGER NOT NULL,
    PRIMARY KEY ("id"),
    FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE NO ACTION,
    FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE NO ACTION
);
