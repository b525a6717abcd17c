-- IM store: rosters, private XML, last logout, signature history, offline
-- messages, online counts, service addresses, conference room quotas, the older
-- room table and group-chat history, system information.
--
-- The conference tables t_conference_info and t_conference_roles are created by
-- the storage module itself when it loads; they are not made here.
--
-- Loaded by db/load.sh into the database it creates; the script never names its
-- own database.  Safe to run again: tables are created only when missing, seed
-- rows are added only when absent.
--
-- Conventions: utf8mb4 everywhere (the 3-byte utf8 loses 4-byte characters such
-- as emoji); InnoDB everywhere (roster and private-XML writes run in
-- transactions); JIDs varchar(128); Unix times int; XML texts mediumtext.

SET NAMES utf8mb4;
SET @quillon_old_notes = @@session.sql_notes, @quillon_old_mode = @@session.sql_mode;
SET SESSION sql_notes = 0;
-- The suite's SQL mode, whatever the server's default: texts and routines read
-- the same under strict, ANSI_QUOTES or NO_BACKSLASH_ESCAPES servers.
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

-- ---------------------------------------------------------------------------
-- Rosters
-- ---------------------------------------------------------------------------

-- One row per stored contact; itemnode holds the contact's whole element.
-- The JIDs are as wide as the longest bare JID the roster store takes.  The
-- rows are stored in owner order (the primary key), so an owner's contacts,
-- added over months, are read from one or two pages instead of one page each;
-- id only tells apart rows that repeat a contact.
CREATE TABLE IF NOT EXISTS t_syn_roster_item (
  owner_jid     varchar(255)  NOT NULL DEFAULT '',
  item_jid      varchar(255)  NOT NULL DEFAULT '',
  item_name     varchar(128)  DEFAULT NULL,
  subscription  varchar(16)   DEFAULT NULL,
  ask           varchar(16)   DEFAULT NULL,
  itemnode      mediumtext    DEFAULT NULL,
  id            bigint        NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (owner_jid, item_jid, id),
  KEY idx_roster_item_id (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per group membership of a contact.
CREATE TABLE IF NOT EXISTS t_syn_roster_group (
  owner_jid   varchar(255)  NOT NULL DEFAULT '',
  item_jid    varchar(255)  NOT NULL DEFAULT '',
  item_group  varchar(128)  DEFAULT NULL,
  KEY idx_roster_group_owner (owner_jid, item_jid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Raises of an owner's roster_version (orb5 t_syn_vcard_temp) still owed: a
-- roster change writes a row in the transaction that stores it, and the raise
-- that follows deletes the rows it saw once the version went up.  A raise
-- that did not land (the owner's version row held past its lock wait, a stop,
-- a kill) so stays owed across a restart; the owner's next roster read or
-- change makes it first.
CREATE TABLE IF NOT EXISTS t_syn_roster_unraised (
  ID         bigint        NOT NULL AUTO_INCREMENT,
  owner_jid  varchar(255)  NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  KEY idx_roster_unraised_owner (owner_jid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Per-user stores
-- ---------------------------------------------------------------------------

-- Private XML: at most one element per owner and namespace.
CREATE TABLE IF NOT EXISTS t_syn_private (
  owner_jid  varchar(128)  NOT NULL DEFAULT '',
  ns         varchar(255)  NOT NULL DEFAULT '',
  xml        mediumtext    DEFAULT NULL,
  PRIMARY KEY (owner_jid, ns)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Last logout: one row per owner (the unique key keeps a set racing another set
-- of the same owner from leaving two rows, which a later read would refuse).
CREATE TABLE IF NOT EXISTS t_syn_logout (
  owner_jid    varchar(128)  NOT NULL,
  logout_time  varchar(128)  DEFAULT NULL,
  PRIMARY KEY (owner_jid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Personal-signature history; JID lower-cased, CreateTime local time.
CREATE TABLE IF NOT EXISTS t_syn_user_psign (
  JID         varchar(128)   NOT NULL DEFAULT '',
  CreateTime  datetime       NOT NULL,
  Content     varchar(1024)  DEFAULT NULL,
  KEY idx_psign_jid_time (JID, CreateTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Offline messages; msg_index rises in insertion order, msg_time is Unix seconds.
CREATE TABLE IF NOT EXISTS t_syn_offline_msg (
  msg_index  int(11)       NOT NULL AUTO_INCREMENT,
  owner_jid  varchar(128)  NOT NULL DEFAULT '',
  from_id    varchar(128)  NOT NULL DEFAULT '',
  msg_time   int(11)       NOT NULL DEFAULT 0,
  xml        mediumtext    DEFAULT NULL,
  PRIMARY KEY (msg_index),
  KEY idx_offline_owner_from (owner_jid, from_id),
  KEY idx_offline_owner_time (owner_jid, msg_time),
  KEY idx_offline_time (msg_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Online counts
-- ---------------------------------------------------------------------------

-- Daily peak of the whole server.
CREATE TABLE IF NOT EXISTS t_online_counts (
  day_year   int(11)  NOT NULL DEFAULT 0,
  day_month  int(11)  NOT NULL DEFAULT 0,
  day_day    int(11)  NOT NULL DEFAULT 0,
  day_count  int(11)  NOT NULL DEFAULT 0,
  add_time   int(11)  NOT NULL DEFAULT 0,
  KEY idx_online_counts_day (day_year, day_month, day_day)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Daily peak per enterprise (default per-enterprise count table).
CREATE TABLE IF NOT EXISTS t_online_users (
  c_id          int(11)       NOT NULL DEFAULT 0,
  field         varchar(128)  NOT NULL DEFAULT '',
  company_name  varchar(128)  DEFAULT NULL,
  day_year      int(11)       NOT NULL DEFAULT 0,
  day_month     int(11)       NOT NULL DEFAULT 0,
  day_day       int(11)       NOT NULL DEFAULT 0,
  day_count     int(11)       NOT NULL DEFAULT 0,
  add_time      int(11)       NOT NULL DEFAULT 0,
  KEY idx_online_users_ent (c_id, day_year, day_month, day_day),
  KEY idx_online_users_field (field, day_year, day_month, day_day)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Which table holds the current per-enterprise counts: the row with the newest
-- start_time (Unix seconds).
CREATE TABLE IF NOT EXISTS t_online_user_routes (
  table_name  varchar(64)  NOT NULL,
  start_time  int(11)      NOT NULL DEFAULT 0,
  KEY idx_routes_start (start_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Service addresses
-- ---------------------------------------------------------------------------

-- service_type "0": a type without domain list.
CREATE TABLE IF NOT EXISTS t_service_type (
  service_jid   varchar(128)  NOT NULL,
  service_type  varchar(32)   NOT NULL DEFAULT '0',
  KEY idx_service_jid (service_jid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_domain_service_type (
  service_type  varchar(32)   NOT NULL,
  domain        varchar(128)  NOT NULL,
  KEY idx_domain_service_type (service_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Conference rooms (besides the two tables the storage module creates)
-- ---------------------------------------------------------------------------

-- Room quota per enterprise area (the enterprise domain).
CREATE TABLE IF NOT EXISTS t_conference_rooms (
  id           int(11)       NOT NULL AUTO_INCREMENT,
  ent_area     varchar(128)  NOT NULL DEFAULT '',
  actial_num   int(11)       NOT NULL DEFAULT 0,
  default_num  int(11)       NOT NULL DEFAULT 100,
  PRIMARY KEY (id),
  KEY idx_conference_rooms_area (ent_area)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Older room form: configuration, admin list and member list as XML documents.
-- Readers take the cells by position: 0 ID, 1 owner, 2 roomid, 3 roomname,
-- 4 roomtype, 5 configuration, 6 room owner, 7 admin list, 8 member list,
-- 9 time added, 10 time of the last entry (Unix seconds).
CREATE TABLE IF NOT EXISTS t_syn_conference (
  ID          int(11)       NOT NULL AUTO_INCREMENT,
  owner       varchar(128)  DEFAULT NULL,
  roomid      varchar(128)  NOT NULL DEFAULT '',
  roomname    varchar(128)  DEFAULT NULL,
  roomtype    int(11)       NOT NULL DEFAULT 0,
  roomconfig  mediumtext    DEFAULT NULL,
  roomowner   varchar(128)  DEFAULT NULL,
  roomadmin   mediumtext    DEFAULT NULL,
  roommember  mediumtext    DEFAULT NULL,
  add_time    int(11)       NOT NULL DEFAULT 0,
  last_time   int(11)       NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY idx_syn_conference_room (roomid, roomtype)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Group-chat history.
CREATE TABLE IF NOT EXISTS t_lb_history_msg (
  msg_type  int(11)       NOT NULL DEFAULT 1,
  from_id   varchar(128)  NOT NULL DEFAULT '',
  to_id     varchar(128)  NOT NULL DEFAULT '',
  msg_body  mediumtext    DEFAULT NULL,
  msg_font  text          DEFAULT NULL,
  msg_time  int(11)       NOT NULL DEFAULT 0,
  KEY idx_history_to_time (to_id, msg_time),
  KEY idx_history_from (from_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- System information handed out by type
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_sys_im_sysinfo (
  `type`  varchar(64)  NOT NULL,
  `data`  mediumtext   DEFAULT NULL,
  KEY idx_sysinfo_type (`type`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Keys of tables that an earlier version of this script created otherwise:
-- each is rebuilt once, when it differs, and left alone on every later load.
-- ---------------------------------------------------------------------------

-- The roster rows of an earlier script had no primary key (stored in the
-- order they came).
SET @quillon_ddl = IF(
  (SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_syn_roster_item' AND INDEX_NAME = 'PRIMARY')
    <=> 'owner_jid,item_jid,id',
  'DO 0',
  'ALTER TABLE t_syn_roster_item ADD COLUMN IF NOT EXISTS id bigint NOT NULL AUTO_INCREMENT,
     ADD PRIMARY KEY (owner_jid, item_jid, id), ADD KEY idx_roster_item_id (id),
     DROP INDEX IF EXISTS idx_roster_item_owner');
PREPARE quillon_ddl FROM @quillon_ddl;
EXECUTE quillon_ddl;
DEALLOCATE PREPARE quillon_ddl;
SET @quillon_ddl = NULL;

-- ---------------------------------------------------------------------------
-- Seed
-- ---------------------------------------------------------------------------

INSERT INTO t_sys_im_sysinfo (`type`, `data`)
  SELECT 'servername', 'Quillon IM Server'
   WHERE NOT EXISTS (SELECT 1 FROM t_sys_im_sysinfo WHERE `type` = 'servername');
INSERT INTO t_sys_im_sysinfo (`type`, `data`)
  SELECT 'serverversion', '1.0'
   WHERE NOT EXISTS (SELECT 1 FROM t_sys_im_sysinfo WHERE `type` = 'serverversion');

-- Room quota of the seed enterprise's area.
INSERT INTO t_conference_rooms (ent_area, actial_num, default_num)
  SELECT 'quillon.local', 0, 100
   WHERE NOT EXISTS (SELECT 1 FROM t_conference_rooms WHERE ent_area = 'quillon.local');

SET SESSION sql_mode = @quillon_old_mode;
SET SESSION sql_notes = @quillon_old_notes;
