"""orvex-server -copy-database-to: an installation filled through the server's commands goes to PostgreSQL and back
into a new SQLite file, checked on each side on its own; a target that is not empty is refused, the source as it was."""

import contextlib
import hashlib
import os
import sqlite3

from orvexe2e import (DataServer, TempHome, dt, free_port, new_node, node_with_data, pg_section, pgcluster, run, sha256,
                      sql, table, write)

ARCHIVES = ("current_data", "month_data", "month_totals", "day_data", "day_totals", "hour_data", "fill_data")


def copy_database(test, home, target, code):
    """Runs the copy for the server of home, which must end with that exit code: standard output, standard error."""
    result = run("orvex-server", "-copy-database-to", target, home=home, timeout=300)
    test.assertEqual(result.returncode, code, result.stdout + result.stderr)
    return result.stdout, result.stderr


def sqlite_contents(path):
    """Everything a SQLite file holds, as comparable values: its schema, version and each table's rows with their
    rowid and the stored type of each value."""
    with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % path, uri=True)) as db:
        schema = sorted(db.execute("SELECT type, name, tbl_name, sql FROM sqlite_master").fetchall())
        tables = [row[1] for row in schema if row[0] == "table"]
        contents = {"schema": schema, "version": db.execute("PRAGMA user_version").fetchone()}
        for name in tables:
            columns = [row[1] for row in db.execute("SELECT * FROM pragma_table_info(?)", (name,))]
            typed = ", ".join("typeof(%s), %s" % (c, c) for c in columns)
            # The rowid is data where it is the id or the insertion order that is read back (setting_data); the
            # other tables' rows compare as a set.
            keyed = name == "setting_data" or any(r[5] and r[2].upper() == "INTEGER" for r in
                                                  db.execute("SELECT * FROM pragma_table_info(?)", (name,)))
            rows = db.execute("SELECT %s %s FROM %s ORDER BY rowid" % ("rowid," if keyed else "", typed, name))
            contents[name] = rows.fetchall() if keyed else sorted(rows.fetchall(), key=repr)
    return contents


class DatabaseCopyTest(pgcluster.ClusterTestCase):
    def url(self, database):
        return "postgresql://%s@%s:%d/%s" % (self.cluster.user, self.cluster.host, self.cluster.port, database)

    def tables_of(self, database):
        return self.cluster.psql("SELECT string_agg(table_name, ',') FROM information_schema.tables "
                                 "WHERE table_schema = 'public'", database)

    def filled_installation(self):
        """A stopped SQLite installation with every kind of row the server keeps: its home, its database file and the
        file's digest."""
        home = TempHome(self)
        server = DataServer(home=home)
        try:
            c = server.admin()
            child = c.ok("saveGroup", {"name": "Дочерняя"})
            parent = c.ok("saveGroup", {"name": "Район"})
            user = c.ok("saveUser", {"login": "oper", "password": "секрет", "fio": "Оператор"})
            c.ok("setUserGroups", user, [0, child])
            c.ok("setUserAccess", user, ["saveNode", "getNodes"])
            node = node_with_data(c, 4711, group=child)
            month = [[dt("2024-0%d-01T00:00:00.000" % m), 50.0 + m] for m in range(1, 4)]
            c.ok("saveArchives", {"$tables": {
                "info": table(["id"], [[node]]),
                "month_data": table(["date", "S1_t1"], month),
                "month_totals": table(["date", "S1_Q"], month),
                "day_totals": table(["date", "S1_Q"], [[dt("2024-03-01T00:00:00.000"), 12.5]])}})
            # A node removed leaves a gap in the ids, which the copy keeps.
            c.ok("removeNode", new_node(c))
            new_node(c, name="Последний")
            for name, value in (("backupCount", 3), ("journalDayCount", 90), ("calcTailDays", True),
                                ("wsOrigins", ["https://scada.example"]), ("note", "текст")):
                c.ok("setSetting", name, value)
            c.close()
        finally:
            self.assertEqual(server.stop(), 0, server.output)
        # A group whose parent comes after it, as databases of older releases hold them (no command sets one).
        source = os.path.join(home.path, "telvan.db")
        sql(source, "UPDATE groups SET parent_id = ? WHERE id = ?", parent, child)
        return home, source, sha256(source)

    def test_round_trip_through_postgresql(self):
        home, source, before = self.filled_installation()
        database = self.cluster.create_database("copy")

        out = copy_database(self, home, self.url(database), 0)[0]   # its speed: bench_databasecopy
        self.assertIn("Скопировано и проверено: версия схемы 8", out)
        self.assertEqual(sha256(source), before, "the source was written")

        # PostgreSQL's side read on its own: each archive's bytes (its rows, each one once, and its schema version
        # come back in the copy back below, which would carry what went wrong here).
        with contextlib.closing(sqlite3.connect(source)) as db:
            digests = db.execute("SELECT id, %s FROM nodes_data ORDER BY id" % ", ".join(ARCHIVES)).fetchall()
            max_order = db.execute("SELECT max(rowid) FROM setting_data").fetchone()[0]
        psql = lambda statement: self.cluster.psql(statement, database)  # noqa: E731
        hexed = ", ".join("coalesce(encode(sha256(%s), 'hex'), '')" % a for a in ARCHIVES)
        expected = ["|".join([str(row[0])] + [hashlib.sha256(v).hexdigest() if v else "" for v in row[1:]])
                    for row in digests]
        self.assertEqual(psql("SELECT id, %s FROM nodes_data ORDER BY id" % hexed).splitlines(), expected)
        self.assertTrue(any(all(row[1:7]) for row in digests), "a node with every archive kind")
        # The insertion order goes on after the copied one; an id left out goes on after the largest.
        self.assertEqual(psql("SELECT nextval(pg_get_serial_sequence('setting_data', 'seq'))"), str(max_order + 1))
        max_node = psql("SELECT max(id) FROM nodes")
        self.assertEqual(psql("INSERT INTO nodes (name, model_code, number) VALUES ('x', 'M', 1) RETURNING id"),
                         str(int(max_node) + 1))
        psql("DELETE FROM nodes WHERE name = 'x'")

        # And back, from a server configured on PostgreSQL, into a new SQLite file: the same file, row for row.
        back_home = TempHome(self)
        write(os.path.join(back_home.path, "orvex-server.ini"), pg_section(self.cluster, database))
        copied = os.path.join(back_home.path, "back.db")
        copy_database(self, back_home, "sqlite:" + copied, 0)
        original, returned = sqlite_contents(source), sqlite_contents(copied)
        self.assertTrue(all(original[t] for t in ("journal", "journal_data", "check_log", "setting_data", "tasks")))
        self.assertEqual(sorted(returned), sorted(original))
        for name in original:
            self.assertEqual(returned[name], original[name], name)

        # The file that came back serves as the installation it was.
        server = DataServer(server_ini="[Database]\ndatabaseName=%s\n" % copied)
        try:
            c = server.admin()
            self.assertEqual(c.ok("getSetting", "wsOrigins"), ["https://scada.example"])
            self.assertIn("Последний", [n["name"] for n in c.rows("getNodes")])
            c.close()
        finally:
            self.assertEqual(server.stop(), 0, server.output)

    def test_refusals_leave_both_sides_as_they_were(self):
        home, source, before = self.filled_installation()
        database = self.cluster.create_database("busy")
        self.cluster.psql("CREATE TABLE other (x INTEGER); INSERT INTO other VALUES (1)", database)
        unreachable = "postgresql://orvex@127.0.0.1:%d/x" % free_port()
        ini = os.path.join(home.path, "target.ini")
        write(ini, pg_section(self.cluster, database))
        cases = [
            (self.url(database), "не пуста"),
            (ini, "не пуста"),
            ("sqlite:" + source, "не пуста"),
            (unreachable, "Не удалось открыть БД-приёмник"),
            ("postgresql://orvex:secret@127.0.0.1/x", "Пароль в командной строке не принимается"),
            (os.path.join(home.path, "missing.ini"), "не найден"),
        ]
        for target, message in cases:
            with self.subTest(target=target):
                self.assertIn(message, copy_database(self, home, target, 1)[1])
        self.assertEqual(sha256(source), before)
        self.assertEqual(self.tables_of(database), "other")

        # A value PostgreSQL would store otherwise (SQLite keeps 1.5 in an INTEGER column, PostgreSQL rounds it):
        # the check finds the row, and everything written is rolled back. Then a source at another schema version,
        # refused before anything is made.
        for change, refusal in (("UPDATE nodes SET version = 1.5 WHERE id = (SELECT max(id) FROM nodes)",
                                 r"Проверка копии: таблица nodes, строка \d+, столбец version: в БД-источнике дробное "
                                 r"1\.5, в БД-приёмнике целое 2"),
                                ("PRAGMA user_version = 7", "Версия схемы БД-источника")):
            sql(source, change)
            before, empty = sha256(source), self.cluster.create_database("empty")
            self.assertRegex(copy_database(self, home, self.url(empty), 1)[1], refusal)
            self.assertEqual((self.tables_of(empty), sha256(source)), ("", before))

