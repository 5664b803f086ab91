#!/usr/bin/python3
"""The other side of the PDU cross-check, run by gammu_crosscheck_test.cpp.

  gammu_crosscheck.py encode SEED COUNT
      prints COUNT random messages as gammu encodes them (SMS-DELIVER, with a
      service centre), one JSON object a line: sender, stamp, text and pdus
      (the parts' PDUs, in order).
  gammu_crosscheck.py decode
      reads PDUs (hex, one a line, service centre first) and prints what
      gammu's DecodePDU reads in each, one JSON object a line: sender, stamp
      (empty for a submission), text, coding, and ref, total, seq for a part.
  gammu_crosscheck.py report
      reads status-report PDUs (hex, one a line, service centre first) and
      prints what gammu reads in each: reference, recipient, stamp, discharge
      and status, or {"type": ...} for a line that is no status report.
"""
import datetime
import json
import random
import sys

import gammu

# The 7-bit default alphabet and its extension table, to choose the coding
# of a random text as a phone would.
BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
         "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
EXTENSION = "^{}\\[~]|€"
POOL = (list("abcdefghijklmnopqrstuvwxyz ABCDEFXYZ0123456789.,:;!?-+()'\"@$_%&*/<=>#\n")
        + list("ñÑ¿¡éÉüÜàèìòùÇØøÅåÆæßÄÖ") + list(EXTENSION) + list("ΔΩΣ")
        + list("áíóúÁÍÓÚâêçãõ") + ["→", "“", "”", "🔥", "😀", "ł", "ő"])


def fits_gsm(text):
    return all((c in BASIC and c != "\x1b") or c in EXTENSION for c in text)


def sender(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return "+34" + "".join(rng.choice("0123456789") for _ in range(9))
    if kind == 1:
        # Not "00...": gammu writes that as an international number.
        return rng.choice("123456789") + "".join(rng.choice("0123456789") for _ in range(rng.randrange(2, 11)))
    return "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                   for _ in range(rng.randrange(2, 12)))


def encode(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        text = "".join(rng.choice(POOL) for _ in range(rng.randrange(1, 400)))
        if not fits_gsm(text):
            # gammu 1.42 writes '~' as U+0001 in UCS2 (its own private code
            # for it leaks into the PDU) and misreads it there: keep it out
            # of UCS2 texts.
            text = text.replace("~", "-")
        number = sender(rng)
        when = datetime.datetime(2000 + rng.randrange(0, 99), rng.randrange(1, 13), rng.randrange(1, 29),
                                 rng.randrange(0, 24), rng.randrange(0, 60), rng.randrange(0, 60))
        info = {"Class": -1, "Unicode": not fits_gsm(text),
                "Entries": [{"ID": "ConcatenatedTextLong", "Buffer": text}]}
        pdus = []
        for message in gammu.EncodeSMS(info):
            message["Number"] = number
            message["SMSC"] = {"Location": 0, "Number": "+34607003110", "Validity": "NA"}
            message["Type"] = "Deliver"
            message["DateTime"] = when
            pdus.append(gammu.EncodePDU(message, Layout="Deliver").hex().upper())
        print(json.dumps({"sender": number, "stamp": when.strftime("%y/%m/%d,%H:%M:%S") + "+00",
                          "text": text, "pdus": pdus}))


def undo_quirks(text, coding):
    """gammu 1.42's DecodePDU, as Debian 12 ships it, reads one character too
    many for each extension character of a 7-bit text, after the text's end.
    Undone here so the rest is compared as it is. (It also doubles a '~' of
    a UCS2 text and then cuts the text short; the tests keep '~' out of UCS2
    texts.)"""
    if coding == "Default_No_Compression":
        for n in range(len(text), -1, -1):
            if n + sum(c in EXTENSION for c in text[:n]) == len(text):
                return text[:n]
    return text


def decode():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        d = gammu.DecodePDU(bytes.fromhex(line), SMSC=True)
        text = d["Text"] if isinstance(d["Text"], str) else d["Text"].hex().upper()
        out = {"sender": d["Number"], "text": undo_quirks(text, d["Coding"]),
               "coding": d["Coding"],
               "stamp": d["DateTime"].strftime("%y/%m/%d,%H:%M:%S") if d["DateTime"] else ""}
        udh = d["UDH"]
        if udh["PartNumber"] > 0:
            out.update(ref=udh["ID8bit"] if udh["ID8bit"] >= 0 else udh["ID16bit"],
                       total=udh["AllParts"], seq=udh["PartNumber"])
        print(json.dumps(out))


def report():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            d = gammu.DecodePDU(bytes.fromhex(line), SMSC=True)
        except gammu.GSMError:
            print(json.dumps({"type": "unreadable"}))
            continue
        if d["Type"] != "Status_Report":
            print(json.dumps({"type": d["Type"]}))
            continue
        # gammu's DateTime is the centre's stamp, its SMSCDateTime the discharge time.
        print(json.dumps({"type": d["Type"], "reference": d["MessageReference"], "recipient": d["Number"],
                          "stamp": d["DateTime"].strftime("%y/%m/%d,%H:%M:%S"),
                          "discharge": d["SMSCDateTime"].strftime("%y/%m/%d,%H:%M:%S"),
                          "status": d["DeliveryStatus"]}))


if __name__ == "__main__":
    if sys.argv[1] == "report":
        report()
    elif sys.argv[1] == "encode":
        encode(int(sys.argv[2]), int(sys.argv[3]))
    else:
        decode()
