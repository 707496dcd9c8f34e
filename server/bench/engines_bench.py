#!/usr/bin/python3
"""The share-search service side by side with Groonga and PostgreSQL + pg_trgm.

Loads one sample catalogue into all three (each on loopback, in a work directory of its own),
then sends the same key mix to each, interleaved: one client (every query in turn to each
system, several rounds) and two clients (each system and order in turn for a few seconds,
twice). Every key goes in the relevance order and in the size order. The engines get the key's
words as the service cuts them, every word required: Groonga `name @ word && ...` ordered by its
score or by size, PostgreSQL `name ILIKE '%word%' AND ...` ordered by the words' word_similarity
or by size. Prints load times, memory, q/s, p50/p99 per key class and order, the worst class and
keys as Markdown, checks that the three answer the same rows where their matching is the same
(the size order, keys of one ASCII word) and tells where they differ elsewhere. Started by
scripts/bench-server-engines, which installs the packages; not part of the test run.
"""
import argparse
import csv
import http.client
import json
import multiprocessing
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse
from collections import namedtuple

import psycopg2

from key_mix import KEYS, LIMIT, ORDERS, label, queries, service_fields, words
# ingest_bench uses them too.
from scratch_postgres import init_postgres, postgres_pids, run_postgres, stop_postgres  # noqa: F401

# Loopback ports of the service, Groonga and PostgreSQL: --port-base and the two after it.
SERVICE_PORT, GROONGA_PORT, POSTGRES_PORT = 18930, 18931, 18932

def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def wait_for_port(port, seconds=600):
    end = time.time() + seconds
    while time.time() < end:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            c.request("GET", "/")
            c.getresponse().read()
            return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError(f"nothing answers on port {port}")


def step(text):
    print(f"{time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


def du_mib(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total / 2**20


# ---------------------------------------------------------------- clients, one per system

# What a system answered: the rows' idauk in order, how many shares matched where the system says
# (None where it does not), and how they matched where the system says ("" where it does not).
Answer = namedtuple("Answer", "rows count how")


class HttpClient:
    """One kept-alive connection, opened again when the server has closed it while idle."""

    def __init__(self, port):
        self.port = port
        self.conn = http.client.HTTPConnection("127.0.0.1", port)
        self.status = None

    def get(self, path):
        try:
            self.conn.request("GET", path)
            answer = self.conn.getresponse()
        except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
            self.conn.close()
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port)
            self.conn.request("GET", path)
            answer = self.conn.getresponse()
        self.status = answer.status
        return answer.read()


class Service:
    name = "the service"

    def __init__(self):
        self.http = HttpClient(SERVICE_PORT)

    def run(self, q):
        body = self.http.get("/api/v1/?" + urllib.parse.urlencode(service_fields(q)))
        if self.http.status != 200:
            raise RuntimeError(f"the service answered {label(q)} with {self.http.status}: {body[:200]!r}")
        answer = json.loads(body)
        total = answer.get("total") or {}
        count = total.get("count")
        if count is not None and total.get("at_least"):
            count = f"{count}+"
        return Answer([row["idAuk"] for row in answer["list"]], count, answer.get("matched", ""))


def groonga_literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Groonga:
    name = "Groonga"

    def __init__(self):
        self.http = HttpClient(GROONGA_PORT)

    def run(self, q):
        condition = " && ".join("name @ " + groonga_literal(word) for word in words(q["key"]))
        if q["type"]:
            condition = f"({condition}) && type == {groonga_literal(q['type'])}"
        if q["order"] == "relevance":
            order = "-_score,_id"
        else:
            order = "-size,-_id" if q["desc"] else "size,_id"
        path = "/d/select?" + urllib.parse.urlencode(
            {"table": "Shares", "filter": condition, "sort_keys": order, "offset": 0, "limit": LIMIT,
             "output_columns": "idauk", "cache": "no"})
        body = self.http.get(path)
        if self.http.status != 200:
            raise RuntimeError(f"Groonga answered {label(q)} with {self.http.status}: {body[:300]!r}")
        answer = json.loads(body)
        return Answer([row[0] for row in answer[1][0][2:]], answer[1][0][0][0], "")


def like_pattern(word):
    return "%" + word.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"


class Postgres:
    name = "PostgreSQL + pg_trgm"

    def __init__(self):
        self.conn = psycopg2.connect(host="127.0.0.1", port=POSTGRES_PORT, user="postgres", dbname="shares")
        self.conn.autocommit = True
        self.cur = self.conn.cursor()

    def run(self, q):
        key_words = words(q["key"])
        conditions = ["name ILIKE %s"] * len(key_words)
        values = [like_pattern(word) for word in key_words]
        if q["type"]:
            conditions.append("type = %s")
            values.append(q["type"])
        where = " AND ".join(conditions)
        if q["order"] == "relevance":
            # How closely each word matches a word of the name, summed; the GIN index finds the rows.
            score = " + ".join(["word_similarity(%s, name)"] * len(key_words))
            self.cur.execute(f"SELECT idauk FROM shares WHERE {where} ORDER BY {score} DESC, id LIMIT {LIMIT}",
                             values + key_words)
        else:
            order = "size DESC, id DESC" if q["desc"] else "size, id"
            self.cur.execute(f"SELECT idauk FROM shares WHERE {where} ORDER BY {order} LIMIT {LIMIT}", values)
        return Answer([row[0] for row in self.cur.fetchall()], None, "")


SYSTEMS = [Service, Groonga, Postgres]


# ---------------------------------------------------------------- loading

def export_catalogue(catalogue, work):
    """The catalogue's shares in id order as CSV (PostgreSQL) and a Groonga load command."""
    csv_path, groonga_path = os.path.join(work, "shares.csv"), os.path.join(work, "shares.grn")
    if os.path.exists(csv_path) and os.path.exists(groonga_path):
        return csv_path, groonga_path
    db = sqlite3.connect(f"file:{catalogue}?mode=ro", uri=True)
    with open(csv_path + ".part", "w", newline="") as c, open(groonga_path + ".part", "w") as g:
        writer = csv.writer(c)
        g.write("load --table Shares --columns name,type,size,idauk\n[\n")
        first = True
        for id_, name, type_, size, shareid, code, uk in db.execute(
                "SELECT id, name, type, size, shareid, code, uk FROM shares ORDER BY id"):
            idauk = f"{shareid if shareid is not None else code}|{uk}"
            writer.writerow([id_, name, type_, size, idauk])
            g.write(("" if first else ",\n") + json.dumps([name, type_, size, idauk], ensure_ascii=False))
            first = False
        g.write("\n]\n")
    os.rename(csv_path + ".part", csv_path)
    os.rename(groonga_path + ".part", groonga_path)
    return csv_path, groonga_path


def start_service(server, catalogue):
    began = time.time()
    process = subprocess.Popen([server, "--db", catalogue, "--listen", f"127.0.0.1:{SERVICE_PORT}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(SERVICE_PORT)
    return process, {"start (index built)": time.time() - began}


def start_groonga(work, groonga_load, tokenizer):
    """Groonga serving the shares, the name index made with `tokenizer` and NFKC normalisation. The
    table is loaded once; the index is made again when an earlier run made it another way."""
    home = os.path.join(work, "groonga")
    db = os.path.join(home, "shares.db")
    times = {}
    if not os.path.exists(os.path.join(home, "loaded")):
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        schema = ("table_create Shares TABLE_NO_KEY\n"
                  "column_create Shares name COLUMN_SCALAR ShortText\n"
                  "column_create Shares type COLUMN_SCALAR ShortText\n"
                  "column_create Shares size COLUMN_SCALAR UInt64\n"
                  "column_create Shares idauk COLUMN_SCALAR ShortText\n")
        subprocess.run(["groonga", "-n", db], input=schema.encode(), check=True, stdout=subprocess.DEVNULL)
        began = time.time()
        with open(groonga_load, "rb") as load:
            subprocess.run(["groonga", db], stdin=load, check=True, stdout=subprocess.DEVNULL)
        times["load"] = time.time() - began
        open(os.path.join(home, "loaded"), "w").close()
    index = (f"table_create Terms TABLE_PAT_KEY ShortText --default_tokenizer {tokenizer} "
             f"--normalizer NormalizerNFKC130\n"
             "column_create Terms shares_name COLUMN_INDEX|WITH_POSITION Shares name\n")
    marker = os.path.join(home, "index")
    made = open(marker).read() if os.path.exists(marker) else None
    if made != index:
        began = time.time()
        if os.path.exists(marker):
            os.remove(marker)
        # An index made another way (or half made) goes first; without one this only fails.
        subprocess.run(["groonga", db], input=b"table_remove Terms\n", stdout=subprocess.DEVNULL)
        subprocess.run(["groonga", db], input=index.encode(), check=True, stdout=subprocess.DEVNULL)
        times["index"] = time.time() - began
        with open(marker, "w") as f:
            f.write(index)
    process = subprocess.Popen(["groonga", "-s", "--protocol", "http", "--bind-address", "127.0.0.1", "--port",
                                str(GROONGA_PORT), db], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(GROONGA_PORT)
    return process, times, home


def start_postgres(work, csv_path):
    data = os.path.join(work, "postgres")
    times = {}
    fresh = not os.path.exists(os.path.join(data, "PG_VERSION"))
    if fresh:
        init_postgres(data)
    # Settings a careful operator would pick for a read-mostly catalogue on this machine.
    options = (f"-c listen_addresses=127.0.0.1 -c port={POSTGRES_PORT} -c unix_socket_directories={data} "
               "-c shared_buffers=2GB -c effective_cache_size=8GB -c work_mem=64MB "
               "-c maintenance_work_mem=2GB -c jit=off -c max_parallel_workers_per_gather=0")
    run_postgres(data, options)
    if fresh or not os.path.exists(os.path.join(data, "loaded")):
        admin = psycopg2.connect(host="127.0.0.1", port=POSTGRES_PORT, user="postgres", dbname="postgres")
        admin.autocommit = True
        admin.cursor().execute("DROP DATABASE IF EXISTS shares")
        admin.cursor().execute("CREATE DATABASE shares")
        admin.close()
        conn = psycopg2.connect(host="127.0.0.1", port=POSTGRES_PORT, user="postgres", dbname="shares")
        conn.autocommit = True
        cur = conn.cursor()
        cur.execute("CREATE EXTENSION pg_trgm")
        cur.execute("CREATE TABLE shares (id bigint PRIMARY KEY, name text NOT NULL, type text NOT NULL, "
                    "size bigint NOT NULL, idauk text NOT NULL)")
        began = time.time()
        with open(csv_path) as f:
            cur.copy_expert("COPY shares FROM STDIN WITH (FORMAT csv)", f)
        times["load"] = time.time() - began
        began = time.time()
        cur.execute("CREATE INDEX shares_name_trgm ON shares USING gin (name gin_trgm_ops)")
        cur.execute("CREATE INDEX shares_size ON shares (size, id)")
        cur.execute("CREATE INDEX shares_type_size ON shares (type, size, id)")
        cur.execute("VACUUM ANALYZE shares")
        times["index"] = time.time() - began
        conn.close()
        open(os.path.join(data, "loaded"), "w").close()
    return times, data


# ---------------------------------------------------------------- measuring

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def one_client(mix, rounds):
    """Every query to each system in turn (rotating who goes first), `rounds` times."""
    clients = [system() for system in SYSTEMS]
    times = {c.name: {label(q): [] for q in mix} for c in clients}
    answers = {c.name: {} for c in clients}
    for c in clients:  # warm up: every query once
        for q in mix:
            answers[c.name][label(q)] = c.run(q)
    for r in range(rounds):
        for i, q in enumerate(mix):
            for k in range(len(clients)):
                c = clients[(i + r + k) % len(clients)]
                began = time.perf_counter()
                c.run(q)
                times[c.name][label(q)].append((time.perf_counter() - began) * 1000)
    return times, answers


def _client_loop(system_index, mix, offset, seconds, out):
    client = SYSTEMS[system_index]()
    done, i = 0, offset
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        client.run(mix[i % len(mix)])
        i += 1
        done += 1
    out.put(done)


def cpu_seconds(pid):
    """CPU time of a process and of its children that have ended (PostgreSQL's backends)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def two_clients(mix, orders, seconds, server_pids, passes=2):
    """q/s of two clients at once, for each order each system in turn for `seconds`, `passes`
    times, and the servers' CPU time per query (which the load from other work on the machine
    does not swell); both by order and system."""
    rates = {order: {system.name: [] for system in SYSTEMS} for order in orders}
    cpu = {order: {system.name: [0.0, 0] for system in SYSTEMS} for order in orders}
    for _ in range(passes):
        for order in orders:
            part = [q for q in mix if q["order"] == order]
            for index, system in enumerate(SYSTEMS):
                out = multiprocessing.Queue()
                workers = [multiprocessing.Process(target=_client_loop, args=(index, part, w * 17, seconds, out))
                           for w in range(2)]
                cpu_before = cpu_seconds(server_pids[system.name])
                began = time.perf_counter()
                for w in workers:
                    w.start()
                total = sum(out.get() for _ in workers)
                for w in workers:
                    w.join()
                rates[order][system.name].append(total / (time.perf_counter() - began))
                time.sleep(0.5)  # PostgreSQL's backends end and are counted
                cpu[order][system.name][0] += cpu_seconds(server_pids[system.name]) - cpu_before
                cpu[order][system.name][1] += total
    return ({order: {name: statistics.mean(values) for name, values in by_name.items()}
             for order, by_name in rates.items()},
            {order: {name: 1000 * used / max(1, count) for name, (used, count) in by_name.items()}
             for order, by_name in cpu.items()})


def must_agree(q, service_answer):
    """Whether the three systems match `q` alike, so that a difference in its rows is a fault: in
    the size order, a key of one ASCII word (letters and digits, nothing to fold but letter case,
    which all three fold), matched exactly by the service rather than by a fallback."""
    key = q["key"]
    return (q["order"] == "size" and key.isascii() and key.isalnum() and words(key) == [key]
            and service_answer.how in ("", "exact"))


def comparison(q, answers, names):
    """How the three answers of `q` compare: "rows" where they are the same rows (in the size order
    in the same order; in the relevance order as sets, where every system answered all it matched),
    "count" where the relevance order answered a full page and the service and Groonga count as
    many matches (the service counts up to a cap: "10000+" agrees with any more), "differ", or
    None where nothing can be compared."""
    lists = [answers[name][label(q)].rows for name in names]
    if q["order"] == "size":
        return "rows" if all(rows == lists[0] for rows in lists) else "differ"
    if all(len(rows) < LIMIT for rows in lists):
        return "rows" if all(set(rows) == set(lists[0]) for rows in lists) else "differ"
    service, groonga = answers[Service.name][label(q)].count, answers[Groonga.name][label(q)].count
    if service is None or groonga is None:
        return None
    if isinstance(service, str):  # "N+": more than N
        return "count" if groonga > int(service[:-1]) else "differ"
    return "count" if groonga == service else "differ"


def describe(q, answers, names):
    cells = []
    for name in names:
        answer = answers[name][label(q)]
        extra = [f"{answer.count} matched"] if answer.count is not None else []
        extra += [answer.how] if answer.how else []
        cells.append(f"{name} {len(answer.rows)} rows" + (f" ({', '.join(extra)})" if extra else ""))
    return f"{label(q)}: " + ", ".join(cells)


def stats(values):
    """q/s (1 / mean), p50 and p99 of latencies in ms."""
    return 1000 / statistics.mean(values), statistics.median(values), percentile(values, 0.99)


def report(shares, orders, notes, loads, memory, disk, times, answers, rates, cpu, mix):
    names = [s.name for s in SYSTEMS]
    print(f"\n### {shares:,} shares ({time.strftime('%Y-%m-%d %H:%M')}, load average at the end "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)\n")
    for note in notes:
        print(f"{note}\n")
    per_order = [f"q/s, 2 clients, {order}" for order in orders] + [f"server CPU ms/query, {order}"
                                                                    for order in orders]
    print("| system | q/s, 1 client | " + " | ".join(per_order) + " | p50 ms | p99 ms | worst key (median ms) "
          "| memory MiB | disk MiB | load |")
    print("|---|" + "---:|" * (3 + len(per_order)) + "---|---:|---:|---|")
    for name in names:
        every = [t for values in times[name].values() for t in values]
        worst = max(times[name].items(), key=lambda item: statistics.median(item[1]))
        load = ", ".join(f"{step} {seconds:.0f} s" for step, seconds in loads[name].items()) or "kept from before"
        qps, p50, p99 = stats(every)
        print(f"| {name} | {qps:.0f} | " + " | ".join(f"{rates[order][name]:.0f}" for order in orders) + " | "
              + " | ".join(f"{cpu[order][name]:.2f}" for order in orders)
              + f" | {p50:.2f} | {p99:.1f} | {worst[0]} ({statistics.median(worst[1]):.1f}) | "
              f"{memory[name] / 1024:.0f} | {disk[name]:.0f} | {load} |")

    print("\nOne client, by key class and order (with and without a type; the size order both ways):\n")
    print("| key class | order | " + " | ".join(f"{name} q/s | p50 ms | p99 ms" for name in names) + " |")
    print("|---|---|" + "---:|" * (3 * len(names)))
    by_class = {}
    for key_class in KEYS:
        for order in orders:
            part = [label(q) for q in mix if q["class"] == key_class and q["order"] == order]
            by_class[key_class, order] = {name: stats([t for lab in part for t in times[name][lab]])
                                          for name in names}
            print(f"| {key_class} | {order} | " + " | ".join(
                "{:.0f} | {:.2f} | {:.1f}".format(*by_class[key_class, order][name]) for name in names) + " |")
    print()
    for name in names:
        (key_class, order), (qps, p50, p99) = min(((k, v[name]) for k, v in by_class.items()),
                                                  key=lambda item: item[1][0])
        others = ", ".join(f"{other} {by_class[key_class, order][other][0]:.0f} q/s" for other in names
                           if other != name)
        print(f"Worst class of {name}: {key_class}, {order} order: {qps:.0f} q/s, p50 {p50:.2f} ms, "
              f"p99 {p99:.1f} ms ({others}).  ")

    print("\nSlowest queries of each system (median ms over the rounds; the others' time for the same query):\n")
    print("| query | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    listed = []
    for name in names:
        slowest = sorted(times[name].items(), key=lambda item: -statistics.median(item[1]))[:3]
        listed += [lab for lab, _ in slowest if lab not in listed]
    for lab in listed:
        print(f"| {lab} | " + " | ".join(f"{statistics.median(times[n][lab]):.1f}" for n in names) + " |")

    strict = [q for q in mix if must_agree(q, answers[names[0]][label(q)])]
    wrong = [q for q in strict if comparison(q, answers, names) != "rows"]
    rows = sum(len(answers[names[0]][label(q)].rows) for q in strict)
    print(f"\nSame rows where the three match alike (size order, one ASCII word, matched exactly): "
          f"{len(strict) - len(wrong)} of {len(strict)} queries ({rows} rows in all)"
          + (". **Differing:** " + "; ".join(describe(q, answers, names) for q in wrong) if wrong else "."))
    print("\nElsewhere the matching differs (the service folds script, and may fall back to pinyin or a typo; "
          "the engines rank by scores of their own), so differences there are information:\n")
    print("| key class | order | queries | same rows | as many matched (the service, Groonga) | differing "
          "| first difference |")
    print("|---|---|---:|---:|---:|---:|---|")
    for key_class in KEYS:
        for order in orders:
            part = [q for q in mix if q["class"] == key_class and q["order"] == order and q not in strict]
            if not part:
                continue
            verdicts = [comparison(q, answers, names) for q in part]
            differing = [q for q, verdict in zip(part, verdicts) if verdict == "differ"]
            print(f"| {key_class} | {order} | {len(part)} | {verdicts.count('rows')} | {verdicts.count('count')} "
                  f"| {len(differing)} | {describe(differing[0], answers, names) if differing else ''} |")
    return not wrong


def service_orders():
    """The orders of ORDERS the running service knows, and a note for each it refuses."""
    probe = HttpClient(SERVICE_PORT)
    known, notes = [], []
    for order in ORDERS:
        probe.get("/api/v1/?" + urllib.parse.urlencode({"key": "x", "sort": order}))
        if probe.status == 200:
            known.append(order)
        else:
            notes.append(f"The service answers sort={order} with {probe.status}: the {order} order is left out.")
    return tuple(known), notes


def main():
    global SERVICE_PORT, GROONGA_PORT, POSTGRES_PORT
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the cumulo-server executable")
    parser.add_argument("--shares", type=int, default=1_000_000)
    parser.add_argument("--work", required=True, help="directory for the catalogues and the engines' data")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--port-base", type=int, default=SERVICE_PORT)
    parser.add_argument("--groonga-tokenizer", default="TokenBigramSplitSymbolAlphaDigit",
                        help="the tokenizer of Groonga's name index; the default cuts letters and digits into "
                             "bigrams too, so that a word matches inside a longer one as in the service and "
                             "PostgreSQL (TokenBigram keeps a run of letters whole: 'Tr' finds no 'Trip')")
    args = parser.parse_args()
    SERVICE_PORT, GROONGA_PORT, POSTGRES_PORT = args.port_base, args.port_base + 1, args.port_base + 2
    work = os.path.join(os.path.abspath(args.work), str(args.shares))
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)

    catalogue = os.path.join(work, "catalogue.sqlite")
    loads = {s.name: {} for s in SYSTEMS}
    if not os.path.exists(catalogue + ".done"):
        step("making the sample catalogue")
        began = time.time()
        sample = subprocess.Popen([args.server, "--db", catalogue, "--sample", str(args.shares), "--listen",
                                   f"127.0.0.1:{SERVICE_PORT}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(SERVICE_PORT, 3600)
        finally:
            sample.send_signal(signal.SIGTERM)
            sample.wait()
        loads[Service.name]["sample made, index built"] = time.time() - began
        open(catalogue + ".done", "w").close()
    step("exporting the catalogue for the engines")
    csv_path, groonga_load = export_catalogue(catalogue, work)

    running, postgres_data = [], None
    try:
        step("starting the service")
        service, times = start_service(args.server, catalogue)
        running.append(service)
        loads[Service.name].update(times)
        orders, notes = service_orders()
        step(f"starting Groonga ({args.groonga_tokenizer}, NormalizerNFKC130)")
        groonga, times, groonga_home = start_groonga(work, groonga_load, args.groonga_tokenizer)
        running.append(groonga)
        loads[Groonga.name].update(times)
        notes.append(f"Groonga's name index: {args.groonga_tokenizer} with NormalizerNFKC130.")
        step("starting PostgreSQL")
        postgres_data = os.path.join(work, "postgres")
        times, postgres_data = start_postgres(work, csv_path)
        loads[Postgres.name].update(times)

        mix = queries(orders)
        step(f"one client: {len(mix)} queries, {args.rounds} rounds")
        latencies, answers = one_client(mix, args.rounds)
        step("two clients")
        rates, cpu = two_clients(mix, orders, args.seconds,
                                 {Service.name: service.pid, Groonga.name: groonga.pid,
                                  Postgres.name: postgres_pids(postgres_data)[0]})
        memory = {Service.name: pss_kib([service.pid]), Groonga.name: pss_kib([groonga.pid]),
                  Postgres.name: pss_kib(postgres_pids(postgres_data))}
        disk = {Service.name: os.path.getsize(catalogue) / 2**20, Groonga.name: du_mib(groonga_home),
                Postgres.name: du_mib(os.path.join(postgres_data, "base"))}
        agreed = report(args.shares, orders, notes, loads, memory, disk, latencies, answers, rates, cpu, mix)
    finally:
        for process in running:
            process.terminate()
        if postgres_data:
            stop_postgres(postgres_data)
        for process in running:
            process.wait()
    if not agreed:
        sys.exit("engines_bench: the three differ where they match alike (see above)")


if __name__ == "__main__":
    main()
