#!/usr/bin/env python3
"""english_catalogue.py IN.ts OUT.ts: every message of IN (as lupdate wrote it) translated by its own
source text, each plural form too, and marked finished, so that lrelease keeps it."""
import sys
import xml.etree.ElementTree as ET


def main(source, target):
    tree = ET.parse(source)
    for message in tree.getroot().iter("message"):
        text = message.findtext("source", "")
        translation = message.find("translation")
        if translation is None:
            translation = ET.SubElement(message, "translation")
        translation.attrib.pop("type", None)
        forms = translation.findall("numerusform")
        if forms:
            for form in forms:
                form.text = text
        else:
            translation.text = text
    tree.write(target, encoding="utf-8", xml_declaration=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
