"""The report's files for machines: JSON (docs/report.schema.json) and JUnit XML, as CTest and
pytest write it, so that a CI system or a bug tracker reads the rows."""

import json
import os
import platform
import time
import xml.etree.ElementTree as ET

from . import tally

SCHEMA_VERSION = 1


def _rect(r):
    return None if r is None else {"x": r.x, "y": r.y, "width": r.width, "height": r.height}


def _opening(s, o):
    records = None
    if s.records is not None:
        r = s.records
        records = {"object": r.object, "record2": {"left": r.left, "top": r.top, "right": r.right, "bottom": r.bottom},
                   "record3": {"x": r.x, "y": r.y, "right": r.right3, "bottom": r.bottom3}}
    judged = None
    if o is not None:
        judged = {"record2": _rect(o.record2), "record3": None if o.record3 is None else
                  {"x": o.record3[0], "y": o.record3[1]},
                  "record2_off": list(o.d2), "record3_off": list(o.d3), "agrees": o.agrees,
                  "as_recorded": o.as_recorded, "differences": o.differences()}
    return {"opening": s.k, "shown": _rect(s.popup), "records": records, "judged": judged}


def row(scenario, system, run, j, standing, fault=None, pictures=(), seconds=0.0):
    """One row, whole: its records, where the menu was shown, the verdict, the measured finding,
    the known fault that excused it and its pictures."""
    results = {o.k: o for o in j.openings}
    return {
        "scenario": scenario.name, "slug": scenario.slug, "system": system, "qt": run.qt,
        "standing": standing, "outcome": j.outcome,
        "verdict": j.summary(),
        "measured": j.recorded() or None,
        "finding": j.finding.text if j.finding else None,
        "reasons": list(j.reasons), "unmet": list(j.unmet), "notes": j.notes(),
        "known_fault": None if fault is None else {"system": fault.system, "versions": list(fault.versions),
                                                  "why": fault.why, "seen": fault.seen},
        "environment": dict(scenario.env), "screens": [_rect(r) for r in run.screens],
        "window": _rect(run.window), "frame": _rect(run.frame),
        "moved": {str(k): _rect(v) for k, v in sorted(run.moved.items())},
        "openings": [_opening(s, results.get(s.k)) for s in run.shown()],
        "error": run.error or None, "status": run.status,
        "pictures": [os.path.abspath(p) for p in pictures],
        "seconds": round(seconds, 3),
    }


def write_json(path, argv, trees, rows, counts, status, desktop=None):
    doc = {"schema": SCHEMA_VERSION, "tool": "report.py", "argv": list(argv),
           "written": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
           "desktop": desktop.summary() if desktop else None,
           "trees": [{"path": os.path.abspath(t.path), "qt": t.qt, "systems": list(t.systems)} for t in trees],
           "rows": rows, "summary": dict(counts), "status": status}
    with open(path, "w") as f:
        json.dump(doc, f, indent=1, ensure_ascii=False)
        f.write("\n")


def write_junit(path, rows, accounts):
    """One test case per scenario, window system and Qt: NOT as recorded a failure, broken an
    error, not run a skip. accounts: the driver's account per row, for the failed ones."""
    suites = ET.Element("testsuites")
    suite = ET.SubElement(suites, "testsuite", name="kelvarostimbrel.report", hostname=platform.node(),
                          timestamp=time.strftime("%Y-%m-%dT%H:%M:%S"))
    failures = errors = skipped = 0
    for r, account in zip(rows, accounts):
        case = ET.SubElement(suite, "testcase", classname=f"{r['system']}.qt{r['qt'].replace('.', '_')}",
                             name=r["slug"], time=f"{r['seconds']:.3f}")
        s = r["standing"]
        if s == tally.NOT_AS_RECORDED:
            failures += 1
            ET.SubElement(case, "failure", message=r["verdict"], type=s).text = account
        elif s == tally.BROKEN:
            errors += 1
            ET.SubElement(case, "error", message=r["verdict"], type=s).text = account
        elif s == tally.NOT_RUN:
            skipped += 1
            ET.SubElement(case, "skipped", message=r["verdict"])
        else:
            ET.SubElement(case, "system-out").text = r["verdict"] + (f"\n{r['measured']}" if r["measured"] else "")
    seconds = sum(r["seconds"] for r in rows)
    for e in (suites, suite):
        e.set("tests", str(len(rows)))
        e.set("failures", str(failures))
        e.set("errors", str(errors))
        e.set("skipped", str(skipped))
        e.set("time", f"{seconds:.3f}")
    ET.ElementTree(suites).write(path, encoding="utf-8", xml_declaration=True)
