-- The roles of a Quorvin fleet. Run once, before the first station starts,
-- by the database's owner or a superuser, in the fleet's database:
--
--     sudo -u postgres psql -d quorvin -f flota-roles.sql
--
-- Then give each role that logs in a password with psql's \password NAME,
-- and put it in the password file (~/.pgpass, mode 0600) of the user that
-- runs Quorvin on each machine. Quorvin refuses a password in its settings.

-- The stations. Each logs in as quorvin_estacion and owns only the schema
-- "quorvin", where the stations create and upgrade their tables themselves.
-- It is no superuser, creates no database and no role, and has no right in
-- any other schema (PostgreSQL 15 lets nobody create in "public").
CREATE ROLE quorvin_estacion LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
CREATE SCHEMA IF NOT EXISTS quorvin AUTHORIZATION quorvin_estacion;
DO $$ BEGIN
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO quorvin_estacion', current_database());
END $$;

-- Systems that leave outgoing messages (quorvin-enviar --flota, a monitoring
-- system): they insert rows (number, body, station, not_before) and read
-- them back, and change nothing else.
CREATE ROLE quorvin_remitente LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
GRANT USAGE ON SCHEMA quorvin TO quorvin_remitente;

-- Desks that only look at the fleet (quorvin --flota): read every table.
CREATE ROLE quorvin_lector LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
GRANT USAGE ON SCHEMA quorvin TO quorvin_lector;

-- The stations grant the table rights to these two when they create the
-- tables; when the tables exist already (the roles were added later), the
-- same rights are given here.
DO $$ BEGIN
  IF to_regclass('quorvin.outbox') IS NOT NULL THEN
    GRANT SELECT, INSERT (number, body, station, not_before) ON quorvin.outbox TO quorvin_remitente;
    GRANT USAGE ON SEQUENCE quorvin.outbox_id_seq TO quorvin_remitente;
    GRANT SELECT ON quorvin.received, quorvin.outbox, quorvin.station TO quorvin_lector;
  END IF;
END $$;
