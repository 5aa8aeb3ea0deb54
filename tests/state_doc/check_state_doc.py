#!/usr/bin/env python3
"""Checks printed engine-state documents.

Usage: check_state_doc.py [--host] SCHEMA DOCUMENT...

Each document must validate against the hand-written schema, print every
object's members in ascending byte order of their keys, and agree with itself:
the variable digest is recomputed from the sampled variables whenever the
samples hold every non-zero variable, and each "op" text is rebuilt from its
byte. With --host the documents come from a host of the plug-in: they carry
the members the runtime and the plug-in add over the engine's own document,
which must all be present and are set aside (the frame count is the
runtime's) before the engine's checks. Exit status 0 when every document
passes, 1 otherwise.
"""
import json
import re
import sys

import jsonschema

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
VARIABLES = 16384

# What the runtime and the plug-in add over the engine's document.
HOST_MEMBERS = ["addr", "aspect_ratio", "audio_frames", "bgm_devices_available", "bgm_playing", "current_music",
                "encoding", "errors", "font_style", "frames", "game_id", "last_error", "loaded_soundfont",
                "music_format", "page", "saves", "scenario", "tarlow_vesk", "tes_ver", "vm_steps", "warnings"]
HOST_SPECIFIC = ["aspectRatio", "audioFrames", "bgmDevicesAvailable", "bgmPlaying", "dialogPending", "errors",
                 "fontStyle", "loadedSoundfontName", "saves", "warnings"]


class DuplicateKey(Exception):
    pass


def ordered_pairs(pairs):
    """Keeps the printed order: a list of (key, value) per object."""
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise DuplicateKey(f"duplicate key among {keys}")
    return OrderedObject(pairs)


class OrderedObject(dict):
    def __init__(self, pairs):
        super().__init__(pairs)
        self.printed_keys = [k for k, _ in pairs]


def check_key_order(value, path, errors):
    if isinstance(value, OrderedObject):
        keys = value.printed_keys
        want = sorted(keys, key=lambda k: k.encode("utf-8"))
        if keys != want:
            errors.append(f"{path}: keys not in byte order: {keys}")
        for k in keys:
            check_key_order(value[k], f"{path}.{k}", errors)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            check_key_order(item, f"{path}[{i}]", errors)


def fnv1a64(variables):
    h = FNV_OFFSET
    for v in variables:
        for b in (v & 0xFF, v >> 8):
            h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def op_text(byte):
    text = f"0x{byte:02x}"
    if 0x20 <= byte <= 0x7E:
        text += f"({chr(byte)})"
    return text


def check_consistency(doc, errors):
    data = doc["data"]
    spec = doc["engineSpecific"]
    execution = doc["execution"]
    media = doc["media"]

    samples = data["sampleNumbers"]
    nonzero = spec["nonZeroVarCount"]
    if len(samples) != min(64, nonzero):
        errors.append(f"sampleNumbers holds {len(samples)} members for {nonzero} non-zero variables")
    indices = [int(k[1:]) for k in samples]
    if any(i >= VARIABLES for i in indices):
        errors.append("sampleNumbers names a variable past 16383")
    elif nonzero <= 64:
        variables = [0] * VARIABLES
        for k, v in samples.items():
            variables[int(k[1:])] = v
        want = f"0x{fnv1a64(variables):016x}"
        got = data["bankDigests"]["var_fnv1a64"]
        if got != want:
            errors.append(f"var_fnv1a64 {got}, recomputed {want}")

    for i, entry in enumerate(execution["recentOps"]):
        m = re.fullmatch(r"0x([0-9a-f]{2}).*", entry["op"], re.S)
        if not m or entry["op"] != op_text(int(m.group(1), 16)):
            errors.append(f"recentOps[{i}].op {entry['op']!r} is not the text of its byte")

    nonempty = sum(1 for n in spec["tvarLengths"] if n > 0)
    if data["stringVarCount"] != nonempty:
        errors.append(f"stringVarCount {data['stringVarCount']}, non-empty registers {nonempty}")
    menu = spec["menu"]
    if menu["count"] != media["choiceCount"] or len(menu["sample"]) != min(16, menu["count"]):
        errors.append("menu count, choiceCount and sample length disagree")
    if execution["activeLabel"] != f"page:{spec['page']}":
        errors.append("activeLabel is not the current page")
    if execution["programCounter"] != spec["cmdAddr"]:
        errors.append("programCounter is not cmdAddr")
    phase, wait = execution["phase"], execution["waitState"]
    if (phase == "waiting" and wait != "keydown") or (phase == "running" and wait is not None):
        errors.append(f"phase {phase} with waitState {wait}")

    subs = spec["subInterpreters"]
    present = [name for key, name in (("tarlowVesk", "tarlow_vesk"), ("fervane2", "fervane2"),
                                      ("kovent2", "kovent2"), ("brisk4", "brisk4")) if subs[key]]
    if len(present) > 1:
        errors.append(f"more than one variant state: {present}")
    want_variant = f"tes{spec['tesVer']}" + (f"-{present[0]}" if present else "")
    if doc["engineVariant"] != want_variant:
        errors.append(f"engineVariant {doc['engineVariant']}, expected {want_variant}")
    if doc["io"]["compatibilityProfile"] != spec["gameId"]:
        errors.append("compatibilityProfile is not gameId")
    mounted = doc["io"]["mountedArchives"]
    if execution["activeScript"] and (not mounted or mounted[0] != execution["activeScript"]):
        errors.append("mountedArchives does not start with the active script")


def set_host_members_aside(doc, errors):
    if not isinstance(doc, dict) or not isinstance(doc.get("engineSpecific"), dict):
        return
    for where, keys in ((doc, HOST_MEMBERS), (doc["engineSpecific"], HOST_SPECIFIC)):
        for key in keys:
            if key not in where:
                errors.append(f"host member {key} is missing")
            where.pop(key, None)
    if isinstance(doc.get("execution"), dict) and "frameCount" in doc["execution"]:
        doc["execution"]["frameCount"] = 0


def check_file(validator, path, host=False):
    errors = []
    try:
        with open(path, "rb") as f:
            raw = f.read()
        doc = json.loads(raw.decode("utf-8"), object_pairs_hook=ordered_pairs)
    except (OSError, UnicodeDecodeError, ValueError, DuplicateKey) as e:
        return [f"cannot read: {e}"]
    if host:
        check_key_order(doc, "$", errors)
        set_host_members_aside(doc, errors)
    for e in sorted(validator.iter_errors(doc), key=lambda e: list(e.path)):
        where = "/".join(str(p) for p in e.path)
        errors.append(f"schema: /{where}: {e.message}")
    if not host:
        check_key_order(doc, "$", errors)
    if not errors:
        check_consistency(doc, errors)
    return errors


def main(argv):
    host = len(argv) > 1 and argv[1] == "--host"
    if host:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failed = False
    for path in argv[2:]:
        errors = check_file(validator, path, host)
        for e in errors:
            print(f"{path}: {e}")
        failed = failed or bool(errors)
        if not errors:
            print(f"{path}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
