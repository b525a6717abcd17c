-- SMS settings shared by the console and the SMS server: key/value rows.
--   "username"  login name of the SMS-centre account bound to this installation
--   "password"  MD5 hash of login name, password and "Param1"; empty when unbound
--   "Param1"    fixed part of that hash and the Auth value of the account query
--
-- Loaded by db/load.sh into the database it creates; the script never names its
-- own database.  Safe to run again: the table is created only when missing and
-- the three rows are added only when absent (a bound account is kept).
-- utf8mb4 and InnoDB: the console writes username and password in one
-- transaction.

SET NAMES utf8mb4;
SET @quillon_old_notes = @@session.sql_notes, @quillon_old_mode = @@session.sql_mode;
SET SESSION sql_notes = 0;
-- The suite's SQL mode, whatever the server's default: texts and routines read
-- the same under strict, ANSI_QUOTES or NO_BACKSLASH_ESCAPES servers.
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

CREATE TABLE IF NOT EXISTS t_smsparam (
  paramkey    varchar(64)   NOT NULL,
  paramvalue  varchar(255)  NOT NULL DEFAULT '',
  PRIMARY KEY (paramkey)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

INSERT INTO t_smsparam (paramkey, paramvalue) VALUES
  ('username', ''),
  ('password', ''),
  ('Param1', '20240101000000')
  ON DUPLICATE KEY UPDATE paramkey = paramkey;

SET SESSION sql_mode = @quillon_old_mode;
SET SESSION sql_notes = @quillon_old_notes;
