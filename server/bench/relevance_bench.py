#!/usr/bin/python3
"""How well the share-search service finds what people mean, beside Groonga and PostgreSQL.

Loads the judged catalogue (judged_set.py) into the service, into Groonga (TokenBigram,
NormalizerNFKC150, every word of the key ANDed, score order) and into PostgreSQL + pg_trgm (every
word ANDed with ILIKE in size order, and `key <% name` in word_similarity order), each on
loopback in a scratch directory that is removed at the end. Sends every query of the set
(limit 200) to each and prints as Markdown, per query class and overall: macro recall, precision
and how often the first row is a side file; then the service's failing queries with what they
missed and what they found besides. Started by scripts/bench-relevance; the test run does not
start it.

Recall is the mean over queries that expect names of |found & expected| / min(|expected|, 200).
Precision is the mean over queries that returned rows of |found & expected| / |found|; a query
that expects nothing and returns nothing counts 1. "Side file first" counts the queries whose
first row is a subtitle, torrent, poster, .nfo and the like while the expected names hold the
film, album or folder itself.
"""
import argparse
import csv
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

import psycopg2

from judged_set import LIMIT, is_side_file, make_set
from scratch_postgres import init_postgres, missing_programs, run_postgres, stop_postgres, superuser


def step(text):
    print(f"{time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path):
    """(status, decoded JSON body) of one GET on loopback."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        body = response.read()
    finally:
        conn.close()
    try:
        return response.status, json.loads(body)
    except ValueError:
        return response.status, {"error": body[:200].decode("utf-8", "replace")}


def wait_for_http(port, seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            http_get(port, "/")
            return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError(f"nothing answers on port {port}")


# ---------------------------------------------------------------- the engines

class Service:
    """cumulo-server with the catalogue imported from JSON Lines, in its default (relevance) order."""
    name = "the service"

    def __init__(self, server, scratch, shares):
        lines = os.path.join(scratch, "shares.jsonl")
        with open(lines, "w", encoding="utf-8") as out:
            for number, share in enumerate(shares, 1):
                out.write(json.dumps(dict(share, shareid=number, uk=1), ensure_ascii=False) + "\n")
        self.log = os.path.join(scratch, "service.log")
        said = os.path.join(scratch, "service.out")
        with open(said, "w") as stdout, open(self.log, "w") as stderr:
            self.process = subprocess.Popen(
                [server, "--db", os.path.join(scratch, "catalogue.sqlite"), "--import", lines,
                 "--listen", "127.0.0.1:0"], stdout=stdout, stderr=stderr)
        try:
            self.port = self._listening_port(said)
        except RuntimeError:
            self.stop()
            raise

    def _listening_port(self, said, seconds=300):
        """The port from the service's 'listening on HOST:PORT' line (it was asked for port 0)."""
        end = time.time() + seconds
        while time.time() < end:
            with open(said) as f:
                for line in f:
                    if line.startswith("listening on "):
                        return int(line.rsplit(":", 1)[1].split()[0])
            if self.process.poll() is not None:
                with open(self.log) as f:
                    raise RuntimeError(f"cumulo-server ended ({self.process.returncode}):\n{f.read()[-2000:]}")
            time.sleep(0.1)
        raise RuntimeError(f"cumulo-server did not listen within {seconds} s; see {self.log}")

    def search(self, key):
        status, answer = http_get(self.port, "/api/v1/?" + urllib.parse.urlencode({"key": key, "limit": LIMIT}))
        if status != 200:
            return [], f"{status} {answer.get('error', '')}"
        return [row["name"] for row in answer["list"]], None

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Groonga:
    """Groonga's HTTP server: a bigram index with NFKC normalisation, each word of the key a
    phrase, the phrases ANDed (the query syntax's default), rows in score order."""
    name = "Groonga"

    def __init__(self, scratch, shares):
        db = os.path.join(scratch, "groonga", "shares.db")
        os.makedirs(os.path.dirname(db))
        commands = ["table_create Shares TABLE_NO_KEY",
                    "column_create Shares name COLUMN_SCALAR ShortText",
                    "column_create Shares type COLUMN_SCALAR ShortText",
                    "column_create Shares size COLUMN_SCALAR UInt64",
                    "load --table Shares --columns name,type,size",
                    json.dumps([[s["name"], s["type"], s["size"]] for s in shares], ensure_ascii=False),
                    "table_create Terms TABLE_PAT_KEY ShortText --default_tokenizer TokenBigram "
                    "--normalizer NormalizerNFKC150",
                    "column_create Terms shares_name COLUMN_INDEX|WITH_POSITION Shares name"]
        done = subprocess.run(["groonga", "-n", db], input="\n".join(commands).encode(), capture_output=True,
                              check=True)
        # Each command answers one line that starts with [[return code, ...
        failed = [line for line in done.stdout.decode().splitlines() if not line.startswith("[[0,")]
        if failed:
            raise RuntimeError("groonga refused the catalogue: " + failed[0][:500])
        self.port = free_port()
        self.process = subprocess.Popen(["groonga", "-s", "--protocol", "http", "--bind-address", "127.0.0.1",
                                         "--port", str(self.port), db],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_http(self.port, 60)
        except RuntimeError:
            self.stop()
            raise

    @staticmethod
    def query(key):
        return " ".join('"' + word.replace("\\", "\\\\").replace('"', '\\"') + '"' for word in key.split())

    def search(self, key):
        path = "/d/select?" + urllib.parse.urlencode(
            {"table": "Shares", "match_columns": "name", "query": self.query(key), "sort_keys": "-_score,_id",
             "limit": LIMIT, "output_columns": "name", "cache": "no"})
        status, answer = http_get(self.port, path)
        if status != 200 or answer[0][0] != 0:
            return [], f"{status} {answer[0][3] if isinstance(answer, list) else answer}"
        return [row[0] for row in answer[1][0][2:]], None

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Postgres:
    """A scratch PostgreSQL cluster with the names in a pg_trgm GIN index; searched two ways.
    Started first and loaded then, so that a failed load still finds the cluster to stop."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.data = os.path.join(scratch, "postgres")
        init_postgres(self.data)
        self.port = free_port()
        run_postgres(self.data, f"-c listen_addresses=127.0.0.1 -c port={self.port} "
                                f"-c unix_socket_directories={self.data} -c fsync=off -c jit=off")
        self.cur = None

    def load(self, shares):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user=superuser(), dbname="postgres")
        conn.autocommit = True
        self.cur = conn.cursor()
        self.cur.execute("CREATE EXTENSION pg_trgm")
        self.cur.execute("CREATE TABLE shares (id bigint PRIMARY KEY, name text NOT NULL, type text NOT NULL, "
                         "size bigint NOT NULL)")
        table = os.path.join(self.scratch, "shares.csv")
        with open(table, "w", newline="", encoding="utf-8") as out:
            csv.writer(out).writerows((number, s["name"], s["type"], s["size"]) for number, s in enumerate(shares, 1))
        with open(table, encoding="utf-8") as f:
            self.cur.copy_expert("COPY shares FROM STDIN WITH (FORMAT csv)", f)
        self.cur.execute("CREATE INDEX shares_name_trgm ON shares USING gin (name gin_trgm_ops)")
        self.cur.execute("ANALYZE shares")

    def rows(self, sql, parameters):
        self.cur.execute(sql, parameters)
        return [row[0] for row in self.cur.fetchall()], None

    def stop(self):
        if self.cur:
            self.cur.connection.close()
        stop_postgres(self.data)


class PostgresIlike:
    """Every word of the key as ILIKE '%word%', ANDed, in size order (the service's old order)."""
    name = "PostgreSQL ILIKE"

    def __init__(self, postgres):
        self.postgres = postgres

    def search(self, key):
        words = key.split()
        if not words:
            return [], None
        patterns = ["%" + w.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%" for w in words]
        where = " AND ".join(["name ILIKE %s"] * len(patterns))
        return self.postgres.rows(f"SELECT name FROM shares WHERE {where} ORDER BY size, id LIMIT {LIMIT}", patterns)


class PostgresSimilarity:
    """pg_trgm's word similarity: `key <% name` (at its default threshold, 0.6), most similar first."""
    name = "PostgreSQL word_similarity"

    def __init__(self, postgres):
        self.postgres = postgres

    def search(self, key):
        # psycopg2 reads a lone % as a parameter: the operator <% is written <%%.
        return self.postgres.rows("SELECT name FROM shares WHERE %s <%% name "
                                  f"ORDER BY word_similarity(%s, name) DESC, id LIMIT {LIMIT}", (key, key))


# ---------------------------------------------------------------- judging

def judge_query(query, found):
    """Recall, precision (None where the query does not count) and whether a side file came
    first where the expected names hold something else."""
    expected = set(query["expected"])
    right = len(expected.intersection(found))
    recall = right / min(len(expected), LIMIT) if expected else None
    precision = right / len(found) if found else (1.0 if not expected else None)
    side_first = None
    if found and any(not is_side_file(name) for name in expected):
        side_first = is_side_file(found[0])
    returned = set(found)
    return {"recall": recall, "precision": precision, "side_first": side_first,
            "missed": [n for n in query["expected"] if n not in returned],
            "extra": [n for n in found if n not in expected]}


def mean(values):
    values = [float(v) for v in values if v is not None]
    return statistics.mean(values) if values else None


def cell(value):
    return "–" if value is None else f"{value:.2f}"


def table(title, rows, engines, metric):
    """One Markdown table: a row per query class and one for all, a column per engine."""
    print(f"\n{title}\n")
    print("| class | queries | " + " | ".join(engines) + " |")
    print("|---|---:|" + "---:|" * len(engines))
    for label, scores in rows:
        print(f"| {label} | {len(scores[engines[0]])} | "
              + " | ".join(cell(mean(s[metric] for s in scores[e])) for e in engines) + " |")


def shown(names, most=3):
    text = "; ".join(n.replace("|", "\\|") for n in names[:most])
    return text + (f" (+{len(names) - most} more)" if len(names) > most else "")


def report(judged, results, engines):
    queries = judged["queries"]
    classes = list(dict.fromkeys(q["class"] for q in queries))
    scores = {e: [judge_query(q, results[e][i][0]) for i, q in enumerate(queries)] for e in engines}
    rows = [(c, {e: [s for s, q in zip(scores[e], queries) if q["class"] == c] for e in engines}) for c in classes]
    rows.append(("**all**", scores))
    side_files = sum(is_side_file(s["name"]) for s in judged["shares"])
    print(f"\n### {len(judged['shares']):,} shares ({side_files:,} side files), {len(queries)} queries "
          f"({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})\n")
    print("| engine | recall | precision | side file first | errors |")
    print("|---|---:|---:|---:|---:|")
    for e in engines:
        errors = sum(1 for _, error in results[e] if error)
        print(f"| {e} | {cell(mean(s['recall'] for s in scores[e]))} | {cell(mean(s['precision'] for s in scores[e]))} "
              f"| {cell(mean(s['side_first'] for s in scores[e]))} | {errors} |")
    table("Macro recall by query class:", rows, engines, "recall")
    table("Precision by query class:", rows, engines, "precision")
    table("Side file first (share of the queries that returned rows and expect more than side files):",
          rows, engines, "side_first")
    failing(queries, scores[engines[0]], results[engines[0]], engines[0])


def failing(queries, scores, results, engine):
    """The queries where `engine` missed a name or found one not meant."""
    bad = [(q, s, r) for q, s, r in zip(queries, scores, results)
           if (s["recall"] is not None and s["recall"] < 1) or (s["precision"] is not None and s["precision"] < 1)]
    print(f"\nQueries {engine} fails ({len(bad)} of {len(queries)}):\n")
    print("| class | key | expected | found | recall | precision | missed | found besides |")
    print("|---|---|---:|---:|---:|---:|---|---|")
    for q, s, (found, error) in bad:
        key = json.dumps(q["key"], ensure_ascii=False).replace("|", "\\|")
        print(f"| {q['class']} | `{key}` | {len(q['expected'])} | {error or len(found)} | {cell(s['recall'])} "
              f"| {cell(s['precision'])} | {shown(s['missed'])} | {shown(s['extra'])} |")


# ---------------------------------------------------------------- running

SET_FIELDS = {"shares": ("name", "type", "size"), "queries": ("class", "key", "expected")}


def load_set(path):
    """A judged set from judged_set.py's JSON; exits with the reason when it is not one."""
    try:
        with open(path, encoding="utf-8") as f:
            judged = json.load(f)
    except (OSError, ValueError) as e:
        sys.exit(f"relevance_bench: cannot read the judged set {path}: {e}")
    for member, fields in SET_FIELDS.items():
        items = judged.get(member) if isinstance(judged, dict) else None
        if not isinstance(items, list) or not all(isinstance(i, dict) and all(f in i for f in fields) for i in items):
            sys.exit(f"relevance_bench: {path} is not a judged set from judged_set.py: "
                     f"each of its {member} needs {', '.join(fields)}")
    return judged


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the cumulo-server executable")
    parser.add_argument("--set", help="a judged set written by judged_set.py (default: made afresh)")
    parser.add_argument("--service-only", action="store_true", help="leave Groonga and PostgreSQL out")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()
    if not os.access(args.server, os.X_OK):
        sys.exit(f"relevance_bench: {args.server} is not an executable (build the cumulo-server target)")
    lacking = [] if args.service_only else missing_programs() + (["groonga"] if not shutil.which("groonga") else [])
    if lacking:
        sys.exit(f"relevance_bench: {', '.join(lacking)} not installed (scripts/bench-relevance installs them), "
                 "or run with --service-only")
    judged = load_set(args.set) if args.set else make_set()
    shares = judged["shares"]

    scratch = tempfile.mkdtemp(prefix="cumulo-relevance-")
    os.chmod(scratch, 0o755)  # PostgreSQL runs as its own user under root and must reach its directory
    running = []
    try:
        step(f"loading {len(shares)} shares into the service")
        running.append(Service(os.path.abspath(args.server), scratch, shares))
        engines = [running[0]]
        if not args.service_only:
            step("loading them into Groonga")
            running.append(Groonga(scratch, shares))
            step("loading them into PostgreSQL")
            postgres = Postgres(scratch)
            running.append(postgres)
            postgres.load(shares)
            engines += [running[1], PostgresIlike(postgres), PostgresSimilarity(postgres)]
        step(f"{len(judged['queries'])} queries to each")
        results = {e.name: [e.search(q["key"]) for q in judged["queries"]] for e in engines}
        report(judged, results, [e.name for e in engines])
    finally:
        for system in reversed(running):
            system.stop()
        if args.keep:
            step(f"scratch directory kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
