"""The soak's table: runs per case kind and category, the bad runs with the
command that makes each again, and the same as JSON."""

import json

import verdict

COLUMNS = (
    ("runs", "runs"),
    (verdict.IDENTICAL, "identical"),
    (verdict.CLEAN_FAILURE, "clean fail"),
    (verdict.SENDER_FAILED_FILE_KEPT, "snd fail, kept"),
    (verdict.RECEIVER_FAILED_SENDER_DONE, "DOS sent, rcv fail"),
    (verdict.DOS_KEPT_WRONG, "DOS kept wrong"),
    (verdict.WRONG_EXIT_0, "WRONG exit 0"),
    (verdict.PARTIAL, "partial left"),
    (verdict.HANG, "hangs"),
    (verdict.CRASH, "crashes"),
)

# The outcomes that keep every promise but are worth a look, each listed
# after the table.
SAFE_LISTS = (
    (verdict.SENDER_FAILED_FILE_KEPT, "where the file arrived but the sender reported failure"),
    (verdict.RECEIVER_FAILED_SENDER_DONE,
     "where the DOS sender had every block acknowledged but VORBEX's receive failed"),
    (verdict.DOS_KEPT_WRONG, "where the DOS receiver kept a wrong file, as the DOS program can"),
)


def repro(kind, seed):
    return f"tools/soak.sh --case {kind} --seed {seed}"


def summarise(results, kinds):
    """Counts per kind and category, in the order of `kinds`."""
    counts = {kind: {key: 0 for key, _ in COLUMNS} for kind in kinds}
    for result in results:
        row = counts[result["kind"]]
        row["runs"] += 1
        row[result["category"]] += 1
    return counts


def bad_runs(results):
    return sorted((r for r in results if r["category"] in verdict.BAD), key=lambda r: (r["kind"], r["seed"]))


def render(results, kinds, notes, bounds_text):
    counts = summarise(results, kinds)
    widths = [max(12, max((len(k) for k in kinds), default=0))] + [max(6, len(title)) for _, title in COLUMNS]
    lines = ["  ".join([f"{'case':<{widths[0]}}"] + [f"{t:>{w}}" for (_, t), w in zip(COLUMNS, widths[1:])])]
    lines.append("-" * len(lines[0]))
    for kind in kinds:
        cells = [f"{counts[kind][key]:>{w}}" for (key, _), w in zip(COLUMNS, widths[1:])]
        lines.append("  ".join([f"{kind:<{widths[0]}}"] + cells))
    lines += ["", f"Bounds: {bounds_text}."]
    lines += [f"Note: {note}." for note in notes]
    bad = bad_runs(results)
    if bad:
        lines += ["", f"{len(bad)} bad run(s):"]
        for r in bad:
            lines.append(f"  {repro(r['kind'], r['seed'])}    # {r['category']}: {r['plan']}")
            lines += [f"      {reason}" for reason in r["reasons"]]
            lines += [f"      exit codes: sender {r.get('sender')}, receiver {r.get('receiver')}; "
                      f"received file {r.get('received')}"]
            lines += [f"      {event}" for event in r.get("events", [])]
            if r.get("kept"):
                lines.append(f"      kept in {r['kept']}")
    for category, heading in SAFE_LISTS:
        listed = [r for r in results if r["category"] == category]
        if listed:
            lines += ["", f"{len(listed)} run(s) {heading} (safe, not bad):"]
            lines += [f"  {repro(r['kind'], r['seed'])}    # {'; '.join(r['reasons'])}" for r in listed]
    return "\n".join(lines)


def write_json(path, results, kinds, notes, bounds_text):
    with open(path, "w") as f:
        json.dump({"bounds": bounds_text, "notes": notes, "table": summarise(results, kinds),
                   "bad": [dict(r, command=repro(r["kind"], r["seed"])) for r in bad_runs(results)],
                   "runs": results}, f, indent=2)
