#!/usr/bin/env python3
"""Derives adiflib/tables/adif_tables.txt from the ADIF workgroup's JSON export (all.json).

    python3 scripts/derive_adif_tables.py PATH/TO/all.json > adiflib/tables/adif_tables.txt

Run once per ADIF release; the build reads only the text file it writes (adiflib/tables/
gen_adif_tables.cpp turns it into C++ tables), so building needs no Python. Only facts go
into the file: names, data types, enumeration values and their scopes, ranges, band limits,
import-only and deleted marks. No description or comment text is copied.

The file is plain text, one fact per line, columns separated by tabs:

    version  3.1.6
    type     NAME  INDICATOR|-  [import-only]
    field    NAME  TYPE  ENUMERATION|-  MIN|-  MAX|-  [import-only] [header]
    value    ENUMERATION  VALUE  [key=value | mark]...

A field's ENUMERATION may carry a scope in brackets, the field whose value selects the part
of the enumeration that applies (Primary_Administrative_Subdivision[DXCC]). A TYPE may be a
comma-separated list of types (CreditList,AwardList), with one enumeration each. Value
attributes: lower= and upper= (Band, MHz), mode= (Submode: its parent Mode), dxcc= (the
entity a subdivision belongs to), and the marks import-only and deleted. Lines starting with
"#" are comments.
"""

import json
import sys

# The column of each enumeration's export that holds the value itself.
VALUE_COLUMN = {
    "Ant_Path": "Abbreviation",
    "ARRL_Section": "Abbreviation",
    "Award": "Award",
    "Award_Sponsor": "Sponsor",
    "Band": "Band",
    "Contest_ID": "Contest-ID",
    "Continent": "Abbreviation",
    "Credit": "Credit For",
    "DXCC_Entity_Code": "Entity Code",
    "EQSL_AG": "Status",
    "Mode": "Mode",
    "Morse_Key_Type": "Abbreviation",
    "Primary_Administrative_Subdivision": "Code",
    "Propagation_Mode": "Enumeration",
    "QSL_Medium": "Medium",
    "QSL_Rcvd": "Status",
    "QSL_Sent": "Status",
    "QSL_Via": "Via",
    "QSO_Complete": "Abbreviation",
    "QSO_Download_Status": "Status",
    "QSO_Upload_Status": "Status",
    "Region": "Region Entity Code",
    "Secondary_Administrative_Subdivision": "Code",
    "Secondary_Administrative_Subdivision_Alt": "Code",
    "Submode": "Submode",
}

# Enumerations whose values belong to a DXCC entity: a field names the entity field in its
# scope (STATE: Primary_Administrative_Subdivision[DXCC]).
SCOPED_BY_DXCC = {
    "Primary_Administrative_Subdivision",
    "Secondary_Administrative_Subdivision",
}


def fail(message):
    sys.exit("derive_adif_tables: " + message)


def truthy(row, key):
    return row.get(key, "").strip().lower() == "true"


def clean(text):
    text = text.strip()
    if "\t" in text or "\n" in text or "\r" in text:
        fail("a tab or line break inside %r" % text)
    return text


def enumeration_lines(name, records):
    """The value lines of one enumeration, duplicates (same scope, same value) merged."""
    column = VALUE_COLUMN.get(name)
    if column is None:
        fail("no value column known for the enumeration " + name)
    merged = {}  # (scope, upper-cased value) -> [value, attributes, import-only, deleted]
    order = []
    for row in records.values():
        value = clean(row.get(column, ""))
        if not value:
            fail("an empty value in " + name)
        attributes = []
        scope = ""
        if name == "Band":
            attributes.append("lower=" + clean(row["Lower Freq (MHz)"]))
            attributes.append("upper=" + clean(row["Upper Freq (MHz)"]))
        elif name == "Submode":
            attributes.append("mode=" + clean(row["Mode"]))
        elif name in SCOPED_BY_DXCC:
            scope = clean(row["DXCC Entity Code"])
            attributes.append("dxcc=" + scope)
        # ARRL_Section marks a retired section with a date; the others with "Deleted".
        deleted = truthy(row, "Deleted") or bool(row.get("Deleted Date", "").strip())
        key = (scope, value.upper())
        if key in merged:
            entry = merged[key]
            if entry[1] != attributes:
                fail("%s %s listed twice with different facts" % (name, value))
            # A code listed both as deleted and as current (a subdivision reissued) is
            # current; import-only only when every listing says so.
            entry[2] = entry[2] and truthy(row, "Import-only")
            entry[3] = entry[3] and deleted
            continue
        merged[key] = [value, attributes, truthy(row, "Import-only"), deleted]
        order.append(key)
    lines = []
    for key in order:
        value, attributes, import_only, deleted = merged[key]
        marks = attributes + (["import-only"] if import_only else []) + (
            ["deleted"] if deleted else [])
        lines.append("\t".join(["value", name, value] + marks))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        adif = json.load(f)["Adif"]

    out = [
        "# ADIF tables: facts derived from the ADIF workgroup's JSON export (all.json) by",
        "# scripts/derive_adif_tables.py. Format: see that script. Do not edit by hand.",
        "version\t" + clean(adif["Version"]),
    ]

    types = adif["DataTypes"]["Records"]
    for name, row in types.items():
        indicator = clean(row.get("Data Type Indicator", "")) or "-"
        line = ["type", clean(name), indicator]
        if truthy(row, "Import-only"):
            line.append("import-only")
        out.append("\t".join(line))

    enumerations = adif["Enumerations"]
    for name, row in adif["Fields"]["Records"].items():
        if name == "USERDEFn":
            continue  # a pattern for USERDEF1, USERDEF2, ..., read from the header instead
        data_type = clean(row.get("Data Type", ""))
        for t in data_type.split(","):
            if t not in types:
                fail("field %s has the unknown data type %s" % (name, t))
        enumeration = clean(row.get("Enumeration", ""))
        # The export names "Country" and "Sponsored_Award" without tables of their own: a
        # field that refers to an enumeration not listed keeps no enumeration.
        parts = enumeration.split(",") if enumeration else []
        kept = [p for p in parts if p.split("[")[0] in enumerations]
        if len(kept) != len(parts):
            kept = []
        line = [
            "field",
            clean(name),
            data_type,
            ",".join(kept) or "-",
            clean(row.get("Minimum Value", "")) or "-",
            clean(row.get("Maximum Value", "")) or "-",
        ]
        if truthy(row, "Import-only"):
            line.append("import-only")
        if truthy(row, "Header Field"):
            line.append("header")
        out.append("\t".join(line))

    for name in sorted(enumerations):
        out.extend(enumeration_lines(name, enumerations[name]["Records"]))

    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
