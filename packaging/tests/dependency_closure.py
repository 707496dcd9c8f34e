#!/usr/bin/env python3
"""Prints, one a line, the installed packages that a Depends field pulls in:
each of its groups satisfied by the first alternative installed here (itself
or a package that provides it), then the Depends and Pre-Depends of those, and
so on, as apt would pick from this machine. A group that nothing installed
satisfies is an error that names it.

Usage: dependency_closure.py 'libc6 (>= 2.34), debconf (>= 0.5) | debconf-2.0' [status file]
"""
import re
import sys


def installed_packages(status_path):
    """name -> {'Depends': ..., 'Pre-Depends': ..., 'Provides': ...} of the installed packages."""
    packages = {}
    with open(status_path, encoding="utf-8") as status:
        for stanza in status.read().split("\n\n"):
            fields = dict(re.findall(r"^([\w-]+): ?(.*(?:\n[ \t].*)*)", stanza, re.MULTILINE))
            if fields.get("Status", "").endswith(" installed") and "Package" in fields:
                packages[fields["Package"]] = fields
    return packages


def groups(field):
    """A relation field as lists of alternative package names (no versions, no architecture)."""
    for group in field.replace("\n", " ").split(","):
        names = [re.split(r"[\s(:\[]", alternative.strip(), maxsplit=1)[0] for alternative in group.split("|")]
        if any(names):
            yield [name for name in names if name]


def closure(field, packages):
    providers = {}
    for name, fields in packages.items():
        for provided in groups(fields.get("Provides", "")):
            providers.setdefault(provided[0], []).append(name)
    pulled, pending = set(), [field]
    while pending:
        for group in groups(pending.pop()):
            choice = next((alternative for alternative in group if alternative in packages), None) or next(
                (providers[alternative][0] for alternative in group if alternative in providers), None)
            if choice is None:
                sys.exit(f"dependency_closure.py: nothing installed satisfies {' | '.join(group)}")
            if choice not in pulled:
                pulled.add(choice)
                fields = packages[choice]
                pending += [fields.get("Depends", ""), fields.get("Pre-Depends", "")]
    return pulled


if __name__ == "__main__":
    status_path = sys.argv[2] if len(sys.argv) > 2 else "/var/lib/dpkg/status"
    print("\n".join(sorted(closure(sys.argv[1], installed_packages(status_path)))))
