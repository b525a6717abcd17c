-- Organisation database: enterprises, departments, users and their profile rows,
-- the web side's notices, votes and web messages, product and channel reference
-- tables, file-cabinet quotas, lookup lists and the console's guide flags.
--
-- Loaded by db/load.sh into the database it creates; the script never names its
-- own database.  Safe to run again over an existing database: tables are created
-- only when missing, routines are replaced, seed rows are added only when absent.
--
-- Conventions:
--  * utf8mb4 everywhere, so 4-byte characters (emoji, rare CJK) survive; the
--    3-byte utf8 would cut or reject them.
--  * InnoDB everywhere: the console's multi-statement changes and the user purge
--    run in transactions.
--  * Keys that statements splice without quotes (PID, AccountID, message IDs) are
--    integers; Unix times are integers; JIDs are varchar(128).
--  * Indexes follow what the statements search by (JID, LoginName, PID,
--    AccountID, Domain, host, department paths, pending states).

SET NAMES utf8mb4;
SET @quillon_old_notes = @@session.sql_notes, @quillon_old_mode = @@session.sql_mode;
SET SESSION sql_notes = 0;
-- The suite's SQL mode, whatever the server's default: texts and routines read
-- the same under strict, ANSI_QUOTES or NO_BACKSLASH_ESCAPES servers.
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

-- ---------------------------------------------------------------------------
-- Enterprises and departments
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_enterprise (
  AccountID        int(11)       NOT NULL AUTO_INCREMENT,
  AccountName      varchar(128)  DEFAULT NULL,
  AccountNameExt   varchar(128)  DEFAULT NULL,
  HomeUrl          varchar(255)  DEFAULT NULL,
  Industry         varchar(128)  DEFAULT NULL,
  SubIndustry      varchar(128)  DEFAULT NULL,
  CreateDate       datetime      DEFAULT NULL,
  OrganizeVersion  int(11)       NOT NULL DEFAULT 0,
  EnterpriseId     int(11)       DEFAULT NULL,
  Domain           varchar(128)  DEFAULT NULL,
  DomainBeChange   tinyint(4)    NOT NULL DEFAULT 0,
  Host             varchar(128)  DEFAULT NULL,
  Status           int(11)       NOT NULL DEFAULT 0,
  AssistantURL     varchar(255)  DEFAULT NULL,
  FirstChanel      varchar(255)  DEFAULT NULL,
  VisableChanels   varchar(255)  DEFAULT NULL,
  LoginDate        datetime      DEFAULT NULL,
  PRIMARY KEY (AccountID),
  KEY idx_enterprise_domain (Domain),
  KEY idx_enterprise_host (Host)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_enterprise_info (
  AccountID  int(11)        NOT NULL,
  LawOnwer   varchar(64)    DEFAULT NULL,
  Tel        varchar(64)    DEFAULT NULL,
  Province   varchar(64)    DEFAULT NULL,
  City       varchar(64)    DEFAULT NULL,
  District   varchar(64)    DEFAULT NULL,
  Addr       varchar(255)   DEFAULT NULL,
  Email      varchar(128)   DEFAULT NULL,
  QQ         varchar(32)    DEFAULT NULL,
  memo       varchar(1024)  DEFAULT NULL,
  PRIMARY KEY (AccountID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Same columns as t_enterprise's AccountID and Domain; kept while a domain change
-- is under way.
CREATE TABLE IF NOT EXISTS t_enterprise_copy (
  AccountID  int(11)       NOT NULL,
  Domain     varchar(128)  DEFAULT NULL,
  PRIMARY KEY (AccountID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Department tree.  Mapping is the department's path of IDs separated by ","
-- (root first); users copy it into t_user.DepartmentMapping, so a subtree is
-- found by prefix.
CREATE TABLE IF NOT EXISTS t_enterprise_dept (
  ID         int(11)       NOT NULL AUTO_INCREMENT,
  AccountID  int(11)       NOT NULL DEFAULT 0,
  Name       varchar(128)  DEFAULT NULL,
  ParentID   int(11)       NOT NULL DEFAULT 0,
  Mapping    varchar(255)  DEFAULT NULL,
  Level      int(11)       NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY idx_dept_account_mapping (AccountID, Mapping),
  KEY idx_dept_mapping (Mapping),
  KEY idx_dept_parent (ParentID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Domains added by the administration side, waiting for the IM server to take
-- them up.
CREATE TABLE IF NOT EXISTS t_auto_module (
  Domain  varchar(128)  NOT NULL,
  KEY idx_auto_module_domain (Domain)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Users
-- ---------------------------------------------------------------------------

-- Passwords compare byte for byte (utf8mb4_nopad_bin): "Tulip904" is not "tulip904", and a
-- trailing blank counts.
-- superadmin is text: exactly "1" marks the super administrator.  IsDelete is 0
-- for live accounts; delete_user_proc purges the others.
-- idx_user_department carries every column of t_user that the directory search
-- and the vCard's department lookup read, so their walk over a department's
-- users, which tests JID, LoginName and UserName with LIKE '%...%', reads the
-- key alone and never the user rows.  It also answers a department's JIDs for
-- the web-notice fan-out, in PID order within the department.
CREATE TABLE IF NOT EXISTS t_user (
  PID                int(11)       NOT NULL AUTO_INCREMENT,
  AccountID          int(11)       NOT NULL DEFAULT 0,
  JID                varchar(128)  DEFAULT NULL,
  LoginName          varchar(64)   DEFAULT NULL,
  UserName           varchar(64)   DEFAULT NULL,
  Password           varchar(64)   COLLATE utf8mb4_nopad_bin DEFAULT NULL,
  IMPassword         varchar(64)   COLLATE utf8mb4_nopad_bin DEFAULT NULL,
  IsAdmin            int(11)       NOT NULL DEFAULT 0,
  superadmin         varchar(8)    DEFAULT '0',
  IsDelete           int(11)       NOT NULL DEFAULT 0,
  Status             int(11)       NOT NULL DEFAULT 0,
  DepartmentID       int(11)       NOT NULL DEFAULT 0,
  DepartmentMapping  varchar(255)  DEFAULT NULL,
  CreateDate         datetime      DEFAULT NULL,
  LoginDate          datetime      DEFAULT NULL,
  PRIMARY KEY (PID),
  KEY idx_user_jid (JID),
  KEY idx_user_loginname (LoginName),
  KEY idx_user_account_mapping (AccountID, DepartmentMapping),
  KEY idx_user_department (DepartmentID, PID, JID, LoginName, UserName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per user.  BirthDay keeps the text the client sent.  Every statement
-- reaches a row by PID; AccountID has no key of its own: such a key would offer
-- the optimizer a walk over all users of an enterprise, row by row, for joins
-- that test t_user with LIKE '%...%' (the vCard's department lookup took it
-- and read every user row of the enterprise to find one JID).
CREATE TABLE IF NOT EXISTS t_user_info (
  PID           int(11)        NOT NULL,
  AccountID     int(11)        NOT NULL DEFAULT 0,
  NickName      varchar(64)    DEFAULT NULL,
  Email         varchar(128)   DEFAULT NULL,
  Title         varchar(128)   DEFAULT NULL,
  TitleDesc     varchar(255)   DEFAULT NULL,
  Country       varchar(64)    DEFAULT NULL,
  Province      varchar(64)    DEFAULT NULL,
  City          varchar(64)    DEFAULT NULL,
  District      varchar(64)    DEFAULT NULL,
  Addr          varchar(255)   DEFAULT NULL,
  Tel           varchar(64)    DEFAULT NULL,
  TelAreaCode   varchar(16)    DEFAULT NULL,
  TelExt        varchar(32)    DEFAULT NULL,
  Mobile        varchar(64)    DEFAULT NULL,
  MobileExt     varchar(64)    DEFAULT NULL,
  Fax           varchar(64)    DEFAULT NULL,
  FaxAreaCode   varchar(16)    DEFAULT NULL,
  FaxExt        varchar(32)    DEFAULT NULL,
  Memo          varchar(1024)  DEFAULT NULL,
  BirthDay      varchar(32)    DEFAULT NULL,
  sipcode       varchar(64)    DEFAULT NULL,
  sippwd        varchar(64)    DEFAULT NULL,
  calldef       varchar(64)    DEFAULT NULL,
  siplinkcode   varchar(64)    DEFAULT NULL,
  siplinkpwd    varchar(64)    DEFAULT NULL,
  sipsmscode    varchar(64)    DEFAULT NULL,
  sipsmsnotify  varchar(64)    DEFAULT NULL,
  PRIMARY KEY (PID),
  KEY idx_user_info_siplinkcode (siplinkcode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The IM profile of a user beside the organisation data, with the vCard and
-- roster counters.  The console inserts the row (PID, owner_jid) with the user.
CREATE TABLE IF NOT EXISTS t_syn_vcard_temp (
  PID               int(11)        NOT NULL,
  owner_jid         varchar(128)   DEFAULT NULL,
  given             varchar(64)    DEFAULT NULL,
  family            varchar(64)    DEFAULT NULL,
  Person_url        varchar(255)   DEFAULT NULL,
  role              varchar(128)   DEFAULT NULL,
  gender            varchar(16)    DEFAULT NULL,
  work_pcode        varchar(32)    DEFAULT NULL,
  org_unit          varchar(255)   DEFAULT NULL,
  p_sign            varchar(1024)  DEFAULT NULL,
  person_street     varchar(255)   DEFAULT NULL,
  person_localcity  varchar(128)   DEFAULT NULL,
  person_region     varchar(128)   DEFAULT NULL,
  person_pcode      varchar(32)    DEFAULT NULL,
  person_country    varchar(128)   DEFAULT NULL,
  person_voice      varchar(64)    DEFAULT NULL,
  person_fax        varchar(64)    DEFAULT NULL,
  person_cell       varchar(64)    DEFAULT NULL,
  vcard_photo_id    varchar(128)   DEFAULT NULL,
  vcard_version     int(11)        DEFAULT 0,
  roster_version    int(11)        DEFAULT 0,
  PRIMARY KEY (PID),
  KEY idx_vcard_owner (owner_jid),
  KEY idx_vcard_photo (vcard_photo_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Raises of every enterprise's OrganizeVersion still owed: a vCard set writes a
-- row in the transaction that stores its card, and the raise that follows
-- deletes the rows it saw in its own transaction.  A raise that did not land
-- (an enterprise row held past its lock wait, a stop, a kill) so stays owed
-- across a restart; the next vCard read or set makes it first.
CREATE TABLE IF NOT EXISTS t_enterprise_unraised (
  ID  bigint  NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Every two-character piece of the texts the directory search tests with
-- LIKE '%...%' (t_user: UserName, JID, LoginName; t_user_info: NickName, Email,
-- Title, TitleDesc; t_syn_vcard_temp: p_sign), once per user PID.  The search
-- first takes the users that hold every piece of its text and then tests only
-- their texts, instead of every user's.  The triggers at the end of the
-- routines keep it: the pieces of every current text are here, compared as the
-- texts' own collation compares characters (one row for "ab" and "AB").  While
-- one of the triggers is missing the search does not use the table, and the
-- next load of this script takes the pieces again from every user.  The
-- pieces are cut with the server's built-in SEQUENCE engine (seq_1_to_1024,
-- as long as the longest text).
CREATE TABLE IF NOT EXISTS t_user_search_gram (
  gram  varchar(2)  NOT NULL,
  PID   int(11)     NOT NULL,
  PRIMARY KEY (gram, PID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per distinct photo hash; the unique key keeps two simultaneous sets of
-- a new hash from adding two rows.
CREATE TABLE IF NOT EXISTS t_syn_photo (
  photoindex  int(11)       NOT NULL AUTO_INCREMENT,
  photohash   varchar(128)  NOT NULL,
  phototype   varchar(64)   DEFAULT NULL,
  PRIMARY KEY (photoindex),
  UNIQUE KEY uk_photo_hash (photohash)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Who is online now: one row per JID (the unique key keeps the 30-second flush
-- from ever leaving two rows for one user).
CREATE TABLE IF NOT EXISTS t_user_online (
  JID     varchar(128)  NOT NULL,
  Status  int(11)       NOT NULL DEFAULT 0,
  PRIMARY KEY (JID),
  KEY idx_online_status (Status)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Users removed by delete_user_proc, kept so that the IM-side rows of their JIDs
-- (rosters, private XML, offline messages) can be cleared afterwards.
CREATE TABLE IF NOT EXISTS t_temp_deluser (
  PID  int(11)       NOT NULL,
  JID  varchar(128)  DEFAULT NULL,
  KEY idx_temp_deluser_pid (PID),
  KEY idx_temp_deluser_jid (JID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Console flags: "OrgMgr" (organisation guide step), "PwdType" (1 = MD5 passwords).
CREATE TABLE IF NOT EXISTS t_guidemodule (
  GuideModuleName  varchar(64)  NOT NULL,
  GuideIndex       int(11)      NOT NULL DEFAULT 0,
  PRIMARY KEY (GuideModuleName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Messages that outside programs leave for IM users (msg_state 1 waiting, a
-- fan-out not finished included; 2 taken).  msg_to is an enterprise AccountID or
-- a user PID.
CREATE TABLE IF NOT EXISTS t_other_msg (
  ID           int(11)       NOT NULL AUTO_INCREMENT,
  msg_from     varchar(128)  DEFAULT NULL,
  msg_time     int(11)       NOT NULL DEFAULT 0,
  msg_type     varchar(32)   DEFAULT NULL,
  msg_to       int(11)       NOT NULL DEFAULT 0,
  msg_to_type  int(11)       NOT NULL DEFAULT 0,
  msg_body     mediumtext    DEFAULT NULL,
  msg_pri      int(11)       NOT NULL DEFAULT 0,
  msg_state    int(11)       NOT NULL DEFAULT 1,
  msg_last_to  varchar(128)  DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY idx_other_msg_pending (msg_pri, msg_state)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
-- msg_last_to: the last JID (in byte order) that the IM server's fan-out of a
-- message to every user or to an enterprise's users has handed out; it goes
-- on after it.  Added to a table made before it existed.
ALTER TABLE t_other_msg ADD COLUMN IF NOT EXISTS msg_last_to varchar(128) DEFAULT NULL AFTER msg_state;

-- ---------------------------------------------------------------------------
-- Products, channels and roles
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_product (
  ProductID  int(11)       NOT NULL,
  Name       varchar(128)  DEFAULT NULL,
  PRIMARY KEY (ProductID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_product_ordertype (
  ID        int(11)      NOT NULL AUTO_INCREMENT,
  TypeName  varchar(64)  DEFAULT NULL,
  PRIMARY KEY (ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per user and product; Status 1 = active.
CREATE TABLE IF NOT EXISTS t_user_account (
  PID        int(11)  NOT NULL,
  ProductID  int(11)  NOT NULL,
  Status     int(11)  NOT NULL DEFAULT 0,
  PRIMARY KEY (PID, ProductID),
  KEY idx_user_account_product (ProductID, Status)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Supplier channels; IsDelete 0 = in use.  Ext5/Ext6 are the channel account and
-- its password, Ext1/Ext2 further account fields.
CREATE TABLE IF NOT EXISTS t_supplier_channels (
  ID         int(11)       NOT NULL AUTO_INCREMENT,
  AccountID  int(11)       NOT NULL DEFAULT 0,
  OrderType  int(11)       NOT NULL DEFAULT 0,
  ProductID  int(11)       NOT NULL DEFAULT 0,
  IsDelete   int(11)       NOT NULL DEFAULT 0,
  Ext1       varchar(255)  DEFAULT NULL,
  Ext2       varchar(255)  DEFAULT NULL,
  Ext5       varchar(255)  DEFAULT NULL,
  Ext6       varchar(255)  DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY idx_supplier_account_order (AccountID, OrderType)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Modules (channels) ordered by a user; ChannelID is t_supplier_channels.ID.
CREATE TABLE IF NOT EXISTS t_user_assoc_channels (
  PID          int(11)  NOT NULL,
  AccountID    int(11)  NOT NULL DEFAULT 0,
  OrderTypeID  int(11)  NOT NULL DEFAULT 0,
  ChannelID    int(11)  NOT NULL DEFAULT 0,
  KEY idx_user_channels_pid (PID, OrderTypeID),
  KEY idx_user_channels_account (AccountID, PID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Modules (channels) ordered by an enterprise.
CREATE TABLE IF NOT EXISTS t_enterprise_assoc_channels (
  AccountID    int(11)       NOT NULL,
  OrderTypeID  int(11)       NOT NULL DEFAULT 0,
  Ext1         varchar(255)  DEFAULT NULL,
  Ext2         varchar(255)  DEFAULT NULL,
  Ext5         varchar(255)  DEFAULT NULL,
  Ext6         varchar(255)  DEFAULT NULL,
  KEY idx_ent_channels_account (AccountID, OrderTypeID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Role groups, roles, roles of a group, roles of a user.
CREATE TABLE IF NOT EXISTS t_auth_intro (
  Id  int(11)  NOT NULL,
  PRIMARY KEY (Id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_auth_roles (
  Id        int(11)       NOT NULL AUTO_INCREMENT,
  RoleName  varchar(128)  DEFAULT NULL,
  PRIMARY KEY (Id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_auth_roles_mapping (
  RoleId   int(11)  NOT NULL,
  IntroId  int(11)  NOT NULL,
  PRIMARY KEY (IntroId, RoleId),
  KEY idx_roles_mapping_role (RoleId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_auth_multiple (
  UserID  int(11)  NOT NULL,
  RoleId  int(11)  NOT NULL,
  PRIMARY KEY (UserID, RoleId),
  KEY idx_auth_multiple_role (RoleId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- File cabinets (sizes in bytes)
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_fa_filearkconfigtable (
  AccountID                  int(11)       NOT NULL,
  Domain                     varchar(128)  DEFAULT NULL,
  TotalFileArkSize           bigint(20)    NOT NULL DEFAULT 0,
  DomainFileArkSize          bigint(20)    NOT NULL DEFAULT 0,
  PersonFileArkSize          bigint(20)    NOT NULL DEFAULT 0,
  EachPersonFileArkSize      bigint(20)    NOT NULL DEFAULT 0,
  UsedPersonFileArkSize      bigint(20)    NOT NULL DEFAULT 0,
  ConferenceFileArkSize      bigint(20)    NOT NULL DEFAULT 0,
  EachConferenceFileArkSize  bigint(20)    NOT NULL DEFAULT 0,
  UsedConferenceFileArkSize  bigint(20)    NOT NULL DEFAULT 0,
  PRIMARY KEY (AccountID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- status: 0 free, 1 released.  OwnerID is a user JID or a room JID.
CREATE TABLE IF NOT EXISTS t_fa_filearkinfotable (
  ID          int(11)       NOT NULL AUTO_INCREMENT,
  OwnerID     varchar(128)  DEFAULT NULL,
  CreaterId   varchar(128)  DEFAULT NULL,
  Createdate  datetime      DEFAULT NULL,
  Totalsize   bigint(20)    NOT NULL DEFAULT 0,
  UsedSize    bigint(20)    NOT NULL DEFAULT 0,
  status      int(11)       NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY idx_fileark_owner (OwnerID),
  KEY idx_fileark_status (status)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Web notices, votes and web messages (written by the web application)
-- States: send_state "0" pending, "1" fanned out / delivered; the documents of
-- t_xms_send_xml use send_stat.  Group type 0: group_id is a department,
-- 1: group_id is a user PID.
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_xms_notice (
  id       int(11)  NOT NULL AUTO_INCREMENT,
  user_id  int(11)  NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_notice_group (
  notice_id   int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  NOT NULL DEFAULT 0,
  AccountID   int(11)  NOT NULL DEFAULT 0,
  gtype       int(11)  NOT NULL DEFAULT 0,
  send_state  int(11)  NOT NULL DEFAULT 0,
  KEY idx_notice_group_item (notice_id, send_state, gtype)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_notice_user (
  user_id     int(11)  NOT NULL DEFAULT 0,
  notice_id   int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  DEFAULT NULL,
  send_state  int(11)  NOT NULL DEFAULT 0,
  send_time   int(11)  NOT NULL DEFAULT 0,
  KEY idx_notice_user_user (user_id, send_state),
  KEY idx_notice_user_notice (notice_id, send_state)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_vote_group (
  voter_id    int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  NOT NULL DEFAULT 0,
  AccountID   int(11)  NOT NULL DEFAULT 0,
  `type`      int(11)  NOT NULL DEFAULT 0,
  send_state  int(11)  NOT NULL DEFAULT 0,
  KEY idx_vote_group_item (voter_id, send_state, `type`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_voter_send (
  pid         int(11)  NOT NULL DEFAULT 0,
  voter_id    int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  DEFAULT NULL,
  send_state  int(11)  NOT NULL DEFAULT 0,
  send_time   int(11)  NOT NULL DEFAULT 0,
  KEY idx_voter_send_user (pid, send_state),
  KEY idx_voter_send_vote (voter_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_msg_group (
  id          int(11)  NOT NULL DEFAULT 0,
  xml_id      int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  NOT NULL DEFAULT 0,
  AccountID   int(11)  NOT NULL DEFAULT 0,
  `type`      int(11)  NOT NULL DEFAULT 0,
  send_state  int(11)  NOT NULL DEFAULT 0,
  KEY idx_msg_group_item (id, send_state, `type`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- id is the document (t_xms_send_xml.id); rows from a department fan-out carry none.
CREATE TABLE IF NOT EXISTS t_xms_msg_user (
  id          int(11)  DEFAULT NULL,
  user_id     int(11)  NOT NULL DEFAULT 0,
  msg_id      int(11)  NOT NULL DEFAULT 0,
  group_id    int(11)  DEFAULT NULL,
  send_state  int(11)  NOT NULL DEFAULT 0,
  send_time   int(11)  NOT NULL DEFAULT 0,
  KEY idx_msg_user_user (user_id, send_state),
  KEY idx_msg_user_msg (msg_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_xms_send_xml (
  id         int(11)     NOT NULL AUTO_INCREMENT,
  send_xml   mediumtext  DEFAULT NULL,
  send_stat  int(11)     NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_send_xml_state (send_stat)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Lookup lists of the enterprise form
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS t_province (
  id          int(11)       NOT NULL AUTO_INCREMENT,
  provinceID  int(11)       NOT NULL,
  province    varchar(100)  NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_province_id (provinceID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_city (
  id        int(11)       NOT NULL AUTO_INCREMENT,
  cityID    int(11)       NOT NULL,
  city      varchar(100)  NOT NULL,
  fatherID  int(11)       NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_city_id (cityID),
  KEY idx_city_father (fatherID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_area (
  id        int(11)       NOT NULL AUTO_INCREMENT,
  areaID    int(11)       NOT NULL,
  area      varchar(100)  NOT NULL,
  fatherID  int(11)       NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_area_id (areaID),
  KEY idx_area_father (fatherID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_industry (
  id          int(11)       NOT NULL AUTO_INCREMENT,
  IndustryID  int(11)       NOT NULL,
  Industry    varchar(100)  NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_industry_id (IndustryID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_subindustry (
  id             int(11)       NOT NULL AUTO_INCREMENT,
  SubIndustryID  int(11)       NOT NULL,
  SubIndustry    varchar(100)  NOT NULL,
  fatherID       int(11)       NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uk_subindustry_id (SubIndustryID),
  KEY idx_subindustry_father (fatherID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Keys of tables that an earlier version of this script created otherwise:
-- each is rebuilt or dropped once, when it differs, and left alone on every
-- later load.
-- ---------------------------------------------------------------------------

SET @quillon_ddl = IF(
  (SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS
    WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_user' AND INDEX_NAME = 'idx_user_department')
    <=> 'DepartmentID,PID,JID,LoginName,UserName',
  'DO 0',
  'ALTER TABLE t_user DROP INDEX IF EXISTS idx_user_department,
     ADD INDEX idx_user_department (DepartmentID, PID, JID, LoginName, UserName)');
PREPARE quillon_ddl FROM @quillon_ddl;
EXECUTE quillon_ddl;
DEALLOCATE PREPARE quillon_ddl;

SET @quillon_ddl = IF(
  EXISTS (SELECT 1 FROM information_schema.COLUMNS
           WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_user'
             AND COLUMN_NAME IN ('Password', 'IMPassword') AND COLLATION_NAME <> 'utf8mb4_nopad_bin'),
  'ALTER TABLE t_user MODIFY Password varchar(64) COLLATE utf8mb4_nopad_bin DEFAULT NULL,
     MODIFY IMPassword varchar(64) COLLATE utf8mb4_nopad_bin DEFAULT NULL',
  'DO 0');
PREPARE quillon_ddl FROM @quillon_ddl;
EXECUTE quillon_ddl;
DEALLOCATE PREPARE quillon_ddl;

SET @quillon_ddl = IF(
  EXISTS (SELECT 1 FROM information_schema.STATISTICS
           WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_user_info'
             AND INDEX_NAME = 'idx_user_info_account'),
  'ALTER TABLE t_user_info DROP INDEX idx_user_info_account',
  'DO 0');
PREPARE quillon_ddl FROM @quillon_ddl;
EXECUTE quillon_ddl;
DEALLOCATE PREPARE quillon_ddl;
SET @quillon_ddl = NULL;

-- Whether the pieces of the directory search's texts are to be taken again
-- from every user below: true when any of their triggers is missing, so on the
-- first load of this version and after a restored dump whose tables came
-- without them (the texts changed meanwhile went unrecorded).
SET @quillon_search_grams_fill = (SELECT COUNT(*) FROM information_schema.TRIGGERS
  WHERE TRIGGER_SCHEMA = DATABASE() AND TRIGGER_NAME IN (
    't_user_search_grams_ins', 't_user_search_grams_upd', 't_user_search_grams_del',
    't_user_info_search_grams_ins', 't_user_info_search_grams_upd', 't_user_info_search_grams_del',
    't_syn_vcard_temp_search_grams_ins', 't_syn_vcard_temp_search_grams_upd',
    't_syn_vcard_temp_search_grams_del')) < 9;

-- ---------------------------------------------------------------------------
-- Routines.  They run with the caller's rights (SQL SECURITY INVOKER), so they
-- keep working when the account that loaded this script is gone, for instance
-- after a dump was restored on another server.  (Triggers cannot: they run as
-- the account that loaded the script.)
-- ---------------------------------------------------------------------------

DELIMITER $$

-- Getfulldepartment(AccountID, ID, Mapping): the department's full path, the
-- names from the top department down to the department itself, each preceded by
-- a backslash ("\Head office\Sales\North").
--  * The path follows Mapping (department IDs separated by ","; empty pieces,
--    pieces that are no number and IDs that are no department of the enterprise
--    are passed over).
--  * When Mapping does not lead to the department itself (missing, stale or
--    holding only the ancestors), the path is taken from the ParentID chain
--    instead, at most 64 levels up, so a loop in the tree cannot hang the query.
--  * A NULL department ID (a user without department, through a left join)
--    gives NULL; an ID that is no department gives the empty text.
CREATE OR REPLACE FUNCTION Getfulldepartment(p_account VARCHAR(32), p_id VARCHAR(32), p_mapping VARCHAR(1024))
RETURNS VARCHAR(4096) CHARSET utf8mb4
READS SQL DATA
SQL SECURITY INVOKER
BEGIN
  DECLARE v_path VARCHAR(4096) DEFAULT '';
  DECLARE v_rest VARCHAR(1024);
  DECLARE v_tok VARCHAR(1024);
  DECLARE v_name VARCHAR(128);
  DECLARE v_last VARCHAR(32) DEFAULT NULL;
  DECLARE v_pos INT;
  DECLARE v_cur INT;
  DECLARE v_depth INT DEFAULT 0;

  IF p_id IS NULL THEN
    RETURN NULL;
  END IF;
  SET p_id = TRIM(p_id);
  IF p_id NOT REGEXP '^[0-9]{1,10}$' THEN
    RETURN '';
  END IF;

  SET v_rest = IFNULL(p_mapping, '');
  WHILE v_rest <> '' DO
    SET v_pos = LOCATE(',', v_rest);
    IF v_pos = 0 THEN
      SET v_tok = v_rest;
      SET v_rest = '';
    ELSE
      SET v_tok = LEFT(v_rest, v_pos - 1);
      SET v_rest = SUBSTRING(v_rest, v_pos + 1);
    END IF;
    SET v_tok = TRIM(v_tok);
    IF v_tok REGEXP '^[0-9]{1,10}$' THEN
      SET v_name = (SELECT Name FROM t_enterprise_dept
                     WHERE ID = CAST(v_tok AS UNSIGNED)
                       AND (p_account IS NULL OR AccountID = p_account)
                     LIMIT 1);
      IF v_name IS NOT NULL THEN
        SET v_path = CONCAT(v_path, '\\', v_name);
        SET v_last = CAST(CAST(v_tok AS UNSIGNED) AS CHAR);
      END IF;
    END IF;
  END WHILE;

  IF v_last IS NOT NULL AND v_last = CAST(CAST(p_id AS UNSIGNED) AS CHAR) THEN
    RETURN v_path;
  END IF;

  -- Mapping did not reach the department: walk up the ParentID chain.
  SET v_path = '';
  SET v_cur = CAST(p_id AS UNSIGNED);
  WHILE v_cur IS NOT NULL AND v_cur > 0 AND v_depth < 64 DO
    SET v_name = (SELECT Name FROM t_enterprise_dept
                   WHERE ID = v_cur AND (p_account IS NULL OR AccountID = p_account) LIMIT 1);
    IF v_name IS NULL THEN
      SET v_cur = NULL;
    ELSE
      SET v_path = CONCAT('\\', v_name, v_path);
      SET v_cur = (SELECT ParentID FROM t_enterprise_dept WHERE ID = v_cur LIMIT 1);
    END IF;
    SET v_depth = v_depth + 1;
  END WHILE;
  RETURN v_path;
END$$

-- delete_user_proc(): purges the users marked deleted (IsDelete other than 0)
-- together with their rows in the tables that hang on the user's PID: profile
-- (t_user_info, t_syn_vcard_temp), products and channels (t_user_account,
-- t_user_assoc_channels), roles (t_auth_multiple), pending web items
-- (t_xms_notice_user, t_xms_voter_send, t_xms_msg_user) and the online row of
-- the user's JID.  Each purged user is noted with PID and JID in t_temp_deluser.
-- The built-in super administrator (superadmin "1") is never purged: the console
-- can only be entered with that account.
-- The procedure neither starts nor ends a transaction: its caller runs it inside
-- one and commits or rolls back; a failing statement makes the call fail.
CREATE OR REPLACE PROCEDURE delete_user_proc()
MODIFIES SQL DATA
SQL SECURITY INVOKER
BEGIN
  INSERT INTO t_temp_deluser (PID, JID)
    SELECT u.PID, u.JID FROM t_user u
     WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');

  DELETE x FROM t_user_info x JOIN t_user u ON u.PID = x.PID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_syn_vcard_temp x JOIN t_user u ON u.PID = x.PID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_user_account x JOIN t_user u ON u.PID = x.PID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_user_assoc_channels x JOIN t_user u ON u.PID = x.PID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_auth_multiple x JOIN t_user u ON u.PID = x.UserID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_xms_notice_user x JOIN t_user u ON u.PID = x.user_id
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_xms_voter_send x JOIN t_user u ON u.PID = x.pid
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  DELETE x FROM t_xms_msg_user x JOIN t_user u ON u.PID = x.user_id
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1');
  -- The online row goes only when no live account shares the JID.
  DELETE x FROM t_user_online x JOIN t_user u ON u.JID = x.JID
   WHERE u.IsDelete <> 0 AND NOT (u.superadmin <=> '1')
     AND NOT EXISTS (SELECT 1 FROM t_user l WHERE l.JID = x.JID AND l.IsDelete = 0);

  DELETE FROM t_user WHERE IsDelete <> 0 AND NOT (superadmin <=> '1');
END$$

-- user_search_grams_put(PID, t1, t2, t3, t4): adds the pieces of the texts
-- (NULL for none) under the PID.
CREATE OR REPLACE PROCEDURE user_search_grams_put(p_pid INT, t1 VARCHAR(1024) CHARSET utf8mb4,
  t2 VARCHAR(1024) CHARSET utf8mb4, t3 VARCHAR(1024) CHARSET utf8mb4, t4 VARCHAR(1024) CHARSET utf8mb4)
MODIFIES SQL DATA
SQL SECURITY INVOKER
  INSERT INTO t_user_search_gram (gram, PID)
    SELECT SUBSTRING(x.t, s.seq, 2), p_pid
      FROM (SELECT t1 AS t UNION ALL SELECT t2 UNION ALL SELECT t3 UNION ALL SELECT t4) x
      JOIN seq_1_to_1024 s ON s.seq < CHAR_LENGTH(x.t)
    ON DUPLICATE KEY UPDATE PID = t_user_search_gram.PID$$

-- user_search_grams_drop(PID, t1, t2, t3, t4): removes the pieces of a user's
-- former texts that none of the PID's current texts holds.  The former pieces
-- are read first and each row is found by its key: a scan of the table would
-- lock every user's pieces (and the gaps between them) until the transaction
-- ends, and a second user's change of a text would wait for it or deadlock.
CREATE OR REPLACE PROCEDURE user_search_grams_drop(p_pid INT, t1 VARCHAR(1024) CHARSET utf8mb4,
  t2 VARCHAR(1024) CHARSET utf8mb4, t3 VARCHAR(1024) CHARSET utf8mb4, t4 VARCHAR(1024) CHARSET utf8mb4)
MODIFIES SQL DATA
SQL SECURITY INVOKER
  DELETE g FROM (SELECT DISTINCT SUBSTRING(x.t, s.seq, 2) COLLATE utf8mb4_general_ci AS gram
                   FROM (SELECT t1 AS t UNION ALL SELECT t2 UNION ALL SELECT t3 UNION ALL SELECT t4) x
                   JOIN seq_1_to_1024 s ON s.seq < CHAR_LENGTH(x.t)) o
    STRAIGHT_JOIN t_user_search_gram g FORCE INDEX (PRIMARY)
      ON g.gram = o.gram AND g.PID = p_pid
    LEFT JOIN (SELECT DISTINCT SUBSTRING(y.t, s.seq, 2) COLLATE utf8mb4_general_ci AS gram
                 FROM (SELECT UserName AS t FROM t_user WHERE PID = p_pid
                       UNION ALL SELECT JID FROM t_user WHERE PID = p_pid
                       UNION ALL SELECT LoginName FROM t_user WHERE PID = p_pid
                       UNION ALL SELECT NickName FROM t_user_info WHERE PID = p_pid
                       UNION ALL SELECT Email FROM t_user_info WHERE PID = p_pid
                       UNION ALL SELECT Title FROM t_user_info WHERE PID = p_pid
                       UNION ALL SELECT TitleDesc FROM t_user_info WHERE PID = p_pid
                       UNION ALL SELECT p_sign FROM t_syn_vcard_temp WHERE PID = p_pid) y
                 JOIN seq_1_to_1024 s ON s.seq < CHAR_LENGTH(y.t)) c
      ON c.gram = o.gram
   WHERE c.gram IS NULL$$

-- The triggers that keep t_user_search_gram.  An update takes only the texts
-- it changed byte for byte (all of them when it moves the row to another PID);
-- one that changes no searched text (the vCard and roster counters, passwords,
-- states) costs nothing more.
CREATE OR REPLACE TRIGGER t_user_search_grams_ins AFTER INSERT ON t_user FOR EACH ROW
  CALL user_search_grams_put(NEW.PID, NEW.UserName, NEW.JID, NEW.LoginName, NULL)$$
CREATE OR REPLACE TRIGGER t_user_search_grams_upd AFTER UPDATE ON t_user FOR EACH ROW
BEGIN
  DECLARE moved BOOL DEFAULT NOT (OLD.PID <=> NEW.PID);
  DECLARE c1 BOOL DEFAULT moved OR NOT (CAST(OLD.UserName AS BINARY) <=> CAST(NEW.UserName AS BINARY));
  DECLARE c2 BOOL DEFAULT moved OR NOT (CAST(OLD.JID AS BINARY) <=> CAST(NEW.JID AS BINARY));
  DECLARE c3 BOOL DEFAULT moved OR NOT (CAST(OLD.LoginName AS BINARY) <=> CAST(NEW.LoginName AS BINARY));
  IF c1 OR c2 OR c3 THEN
    CALL user_search_grams_drop(OLD.PID, IF(c1, OLD.UserName, NULL), IF(c2, OLD.JID, NULL),
                                IF(c3, OLD.LoginName, NULL), NULL);
    CALL user_search_grams_put(NEW.PID, IF(c1, NEW.UserName, NULL), IF(c2, NEW.JID, NULL),
                               IF(c3, NEW.LoginName, NULL), NULL);
  END IF;
END$$
CREATE OR REPLACE TRIGGER t_user_search_grams_del AFTER DELETE ON t_user FOR EACH ROW
  CALL user_search_grams_drop(OLD.PID, OLD.UserName, OLD.JID, OLD.LoginName, NULL)$$

CREATE OR REPLACE TRIGGER t_user_info_search_grams_ins AFTER INSERT ON t_user_info FOR EACH ROW
  CALL user_search_grams_put(NEW.PID, NEW.NickName, NEW.Email, NEW.Title, NEW.TitleDesc)$$
CREATE OR REPLACE TRIGGER t_user_info_search_grams_upd AFTER UPDATE ON t_user_info FOR EACH ROW
BEGIN
  DECLARE moved BOOL DEFAULT NOT (OLD.PID <=> NEW.PID);
  DECLARE c1 BOOL DEFAULT moved OR NOT (CAST(OLD.NickName AS BINARY) <=> CAST(NEW.NickName AS BINARY));
  DECLARE c2 BOOL DEFAULT moved OR NOT (CAST(OLD.Email AS BINARY) <=> CAST(NEW.Email AS BINARY));
  DECLARE c3 BOOL DEFAULT moved OR NOT (CAST(OLD.Title AS BINARY) <=> CAST(NEW.Title AS BINARY));
  DECLARE c4 BOOL DEFAULT moved OR NOT (CAST(OLD.TitleDesc AS BINARY) <=> CAST(NEW.TitleDesc AS BINARY));
  IF c1 OR c2 OR c3 OR c4 THEN
    CALL user_search_grams_drop(OLD.PID, IF(c1, OLD.NickName, NULL), IF(c2, OLD.Email, NULL),
                                IF(c3, OLD.Title, NULL), IF(c4, OLD.TitleDesc, NULL));
    CALL user_search_grams_put(NEW.PID, IF(c1, NEW.NickName, NULL), IF(c2, NEW.Email, NULL),
                               IF(c3, NEW.Title, NULL), IF(c4, NEW.TitleDesc, NULL));
  END IF;
END$$
CREATE OR REPLACE TRIGGER t_user_info_search_grams_del AFTER DELETE ON t_user_info FOR EACH ROW
  CALL user_search_grams_drop(OLD.PID, OLD.NickName, OLD.Email, OLD.Title, OLD.TitleDesc)$$

CREATE OR REPLACE TRIGGER t_syn_vcard_temp_search_grams_ins AFTER INSERT ON t_syn_vcard_temp FOR EACH ROW
  CALL user_search_grams_put(NEW.PID, NEW.p_sign, NULL, NULL, NULL)$$
CREATE OR REPLACE TRIGGER t_syn_vcard_temp_search_grams_upd AFTER UPDATE ON t_syn_vcard_temp FOR EACH ROW
  IF NOT (OLD.PID <=> NEW.PID AND CAST(OLD.p_sign AS BINARY) <=> CAST(NEW.p_sign AS BINARY)) THEN
    CALL user_search_grams_drop(OLD.PID, OLD.p_sign, NULL, NULL, NULL);
    CALL user_search_grams_put(NEW.PID, NEW.p_sign, NULL, NULL, NULL);
  END IF$$
CREATE OR REPLACE TRIGGER t_syn_vcard_temp_search_grams_del AFTER DELETE ON t_syn_vcard_temp FOR EACH ROW
  CALL user_search_grams_drop(OLD.PID, OLD.p_sign, NULL, NULL, NULL)$$

DELIMITER ;

-- The pieces of every user's texts, taken again when a trigger was missing
-- (see @quillon_search_grams_fill).
SET @quillon_ddl = IF(@quillon_search_grams_fill, 'TRUNCATE TABLE t_user_search_gram', 'DO 0');
PREPARE quillon_ddl FROM @quillon_ddl;
EXECUTE quillon_ddl;
DEALLOCATE PREPARE quillon_ddl;
SET @quillon_ddl = NULL;
INSERT INTO t_user_search_gram (gram, PID)
  SELECT SUBSTRING(x.t, s.seq, 2), x.PID
    FROM (SELECT PID, UserName AS t FROM t_user UNION ALL SELECT PID, JID FROM t_user
          UNION ALL SELECT PID, LoginName FROM t_user
          UNION ALL SELECT PID, NickName FROM t_user_info UNION ALL SELECT PID, Email FROM t_user_info
          UNION ALL SELECT PID, Title FROM t_user_info UNION ALL SELECT PID, TitleDesc FROM t_user_info
          UNION ALL SELECT PID, p_sign FROM t_syn_vcard_temp) x
    JOIN seq_1_to_1024 s ON s.seq < CHAR_LENGTH(x.t)
   WHERE @quillon_search_grams_fill
  ON DUPLICATE KEY UPDATE PID = t_user_search_gram.PID;
SET @quillon_search_grams_fill = NULL;

-- ---------------------------------------------------------------------------
-- Seed: one enterprise with its top department, the built-in administrator
-- ("admin", default password tulip904), lookup lists.  The enterprise has no
-- EnterpriseId yet: the administrator enters it (seven digits or more) on the
-- organisation page, which the console leads him to before it first closes.
-- ---------------------------------------------------------------------------

INSERT INTO t_enterprise (AccountID, AccountName, AccountNameExt, Industry, SubIndustry, CreateDate,
                          OrganizeVersion, EnterpriseId, Domain, DomainBeChange, Host, Status)
  SELECT 1, '默认企业', '', '信息传输、软件和信息技术服务业', '软件和信息技术服务业', '2024-01-01 00:00:00',
         1, NULL, 'quillon.local', 0, '127.0.0.1', 0
   WHERE NOT EXISTS (SELECT 1 FROM t_enterprise);

INSERT INTO t_enterprise_info (AccountID, LawOnwer, Tel, Province, City, District, Addr, Email, QQ, memo)
  SELECT 1, '', '', '北京市', '北京市', '东城区', '', '', '', ''
   WHERE EXISTS (SELECT 1 FROM t_enterprise WHERE AccountID = 1)
     AND NOT EXISTS (SELECT 1 FROM t_enterprise_info WHERE AccountID = 1);

INSERT INTO t_enterprise_dept (ID, AccountID, Name, ParentID, Mapping, Level)
  SELECT 1, 1, '默认企业', 0, '1,', 1
   WHERE EXISTS (SELECT 1 FROM t_enterprise WHERE AccountID = 1)
     AND NOT EXISTS (SELECT 1 FROM t_enterprise_dept WHERE AccountID = 1);

INSERT INTO t_user (AccountID, JID, LoginName, UserName, Password, IMPassword, IsAdmin, superadmin,
                    IsDelete, Status, DepartmentID, DepartmentMapping, CreateDate)
  SELECT 1, 'admin@quillon.local', 'admin', '管理员', 'tulip904', 'tulip904', 1, '1',
         0, 0, 1, '1,', '2024-01-01 00:00:00'
   WHERE EXISTS (SELECT 1 FROM t_enterprise WHERE AccountID = 1)
     AND NOT EXISTS (SELECT 1 FROM t_user WHERE LoginName = 'admin');

INSERT INTO t_user_info (PID, AccountID, NickName, Email, Title)
  SELECT u.PID, u.AccountID, '', '', '' FROM t_user u
   WHERE u.LoginName = 'admin'
     AND NOT EXISTS (SELECT 1 FROM t_user_info i WHERE i.PID = u.PID);

INSERT INTO t_syn_vcard_temp (PID, owner_jid)
  SELECT u.PID, u.JID FROM t_user u
   WHERE u.LoginName = 'admin'
     AND NOT EXISTS (SELECT 1 FROM t_syn_vcard_temp v WHERE v.PID = u.PID);

INSERT INTO t_product (ProductID, Name) VALUES
  (1, '多人会议'),
  (2, '客服')
  ON DUPLICATE KEY UPDATE ProductID = ProductID;

INSERT INTO t_product_ordertype (ID, TypeName) VALUES
  (1, 'FileArk')
  ON DUPLICATE KEY UPDATE ID = ID;

INSERT INTO t_province (provinceID, province) VALUES
  (110000, '北京市'),
  (310000, '上海市'),
  (440000, '广东省'),
  (330000, '浙江省')
  ON DUPLICATE KEY UPDATE provinceID = provinceID;

INSERT INTO t_city (cityID, city, fatherID) VALUES
  (110100, '北京市', 110000),
  (310100, '上海市', 310000),
  (440100, '广州市', 440000),
  (440300, '深圳市', 440000),
  (330100, '杭州市', 330000)
  ON DUPLICATE KEY UPDATE cityID = cityID;

INSERT INTO t_area (areaID, area, fatherID) VALUES
  (110101, '东城区', 110100),
  (110102, '西城区', 110100),
  (110105, '朝阳区', 110100),
  (310101, '黄浦区', 310100),
  (310115, '浦东新区', 310100),
  (440106, '天河区', 440100),
  (440104, '越秀区', 440100),
  (440305, '南山区', 440300),
  (440304, '福田区', 440300),
  (330106, '西湖区', 330100)
  ON DUPLICATE KEY UPDATE areaID = areaID;

INSERT INTO t_industry (IndustryID, Industry) VALUES
  (1, '信息传输、软件和信息技术服务业'),
  (2, '制造业'),
  (3, '金融业'),
  (4, '教育')
  ON DUPLICATE KEY UPDATE IndustryID = IndustryID;

INSERT INTO t_subindustry (SubIndustryID, SubIndustry, fatherID) VALUES
  (101, '软件和信息技术服务业', 1),
  (102, '互联网和相关服务', 1),
  (103, '电信、广播电视和卫星传输服务', 1),
  (201, '计算机、通信和其他电子设备制造业', 2),
  (202, '汽车制造业', 2),
  (301, '货币金融服务', 3),
  (302, '保险业', 3),
  (401, '高等教育', 4)
  ON DUPLICATE KEY UPDATE SubIndustryID = SubIndustryID;

SET SESSION sql_mode = @quillon_old_mode;
SET SESSION sql_notes = @quillon_old_notes;
