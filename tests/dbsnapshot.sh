#!/usr/bin/env bash
# Prints, one sorted line each, what a test run could leave behind in the
# server that it names (KAVREL_CONNINFO, or its older name
# KAVREL_TEST_CONNINFO, else libpq's PG* variables): in the database, its
# large objects and the tables, views, sequences, functions, types and
# schemas outside the system schemas; in the cluster, its roles, databases
# and prepared transactions.  scripts/test.sh takes one before and one after
# the suite and fails on any difference.  Everything read here is visible
# to any role.
#
#   dbsnapshot.sh > FILE
set -euo pipefail

conninfo=${KAVREL_CONNINFO:-${KAVREL_TEST_CONNINFO:-}}
args=()
[ -n "$conninfo" ] && args=("$conninfo")

# Schemas of the system and of other sessions' temporary objects (those go
# with their sessions).
system="n.nspname NOT IN ('pg_catalog', 'information_schema')
        AND n.nspname !~ '^pg_(toast|temp_|toast_temp_)'"

psql -X -q -A -t -v ON_ERROR_STOP=1 "${args[@]}" <<SQL | LC_ALL=C sort
SELECT 'large object ' || oid FROM pg_largeobject_metadata;
SELECT 'schema ' || n.nspname FROM pg_namespace n
 WHERE $system AND n.nspname <> 'public';
SELECT format('%s %I.%I',
              CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'table'
                             WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view'
                             WHEN 'S' THEN 'sequence' WHEN 'f' THEN 'foreign table'
                             ELSE 'composite type' END,
              n.nspname, c.relname)
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
 WHERE $system AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f', 'c');
SELECT format('function %I.%I(%s)', n.nspname, p.proname, pg_get_function_identity_arguments(p.oid))
  FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
 WHERE $system;
-- A table's row type and every type's array type come and go with them.
SELECT format('type %I.%I', n.nspname, t.typname)
  FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
 WHERE $system AND t.typrelid = 0
   AND NOT EXISTS (SELECT FROM pg_type e WHERE e.typarray = t.oid);
SELECT 'role ' || rolname FROM pg_roles WHERE rolname !~ '^pg_';
SELECT 'database ' || datname FROM pg_database;
SELECT 'prepared transaction ' || gid FROM pg_prepared_xacts;
SQL
