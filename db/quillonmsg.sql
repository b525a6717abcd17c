-- Message database of the archive importer.  The per-period message tables
-- (msg_<suffix>) are created by the importer itself when it first writes to them;
-- this script makes the two tables it keeps beside them.
--
-- Loaded by db/load.sh into the database it creates; the script never names its
-- own database.  Safe to run again.  utf8mb4 and InnoDB throughout.

SET NAMES utf8mb4;
SET @quillon_old_notes = @@session.sql_notes, @quillon_old_mode = @@session.sql_mode;
SET SESSION sql_notes = 0;
-- The suite's SQL mode, whatever the server's default: texts and routines read
-- the same under strict, ANSI_QUOTES or NO_BACKSLASH_ESCAPES servers.
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

-- One row per archive file read to its end: the message table it went into.
CREATE TABLE IF NOT EXISTS t_table_name (
  TableName  varchar(64)  NOT NULL,
  Cdate      datetime     DEFAULT NULL,
  KEY idx_table_name (TableName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- User names for the message tables, rebuilt from the organisation data after
-- every imported archive.
CREATE TABLE IF NOT EXISTS t_user_vcard (
  JID         varchar(128)  NOT NULL DEFAULT '',
  `Name`      varchar(64)   DEFAULT NULL,
  Company     varchar(128)  DEFAULT NULL,
  Department  varchar(255)  DEFAULT NULL,
  Title       varchar(128)  DEFAULT NULL,
  KEY idx_user_vcard_jid (JID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

SET SESSION sql_mode = @quillon_old_mode;
SET SESSION sql_notes = @quillon_old_notes;
