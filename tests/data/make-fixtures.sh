#!/usr/bin/env bash
# Regenerates the office documents the import tests read, with real office software from
# Debian: python3-docx, python3-openpyxl, pandoc and LibreOffice (headless). Run once after
# changing this script; the small results are committed beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/setup.sh" python3-docx python3-openpyxl pandoc libreoffice-writer-nogui libreoffice-calc-nogui
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Word document by python3-docx: paragraphs, a tab, a line break, an empty paragraph, Cyrillic.
/usr/bin/python3 - "$here/python-docx.docx" <<'PY'
import sys, docx
d = docx.Document()
d.add_heading("Price list", level=1)
p = d.add_paragraph("Delivery within")
p.add_run("\t3 days").bold = True
d.add_paragraph("")
q = d.add_paragraph("First line")
q.add_run().add_break()
q.add_run("second line")
d.add_paragraph("Доставка по Алматы бесплатно.")
d.save(sys.argv[1])
PY

# Workbook by openpyxl: absolute worksheet targets, shared strings, a formula, two sheets.
/usr/bin/python3 - "$here/openpyxl.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Prices"
ws.append(["Product", "Price", "Note"])
ws.append(["Tea", 4.5, "green"])
ws.append(["Coffee", 6, None])
ws.append([None, None, None])
ws.append(["Total", "=SUM(B2:B3)", "Итого"])
other = wb.create_sheet("Staff")
other.append(["Name", "Role"])
other.append(["Aigerim", "Manager"])
wb.save(sys.argv[1])
PY

# Word document by pandoc from Markdown.
cat > notes.md <<'MD'
# Opening hours

Monday to Friday, 9 to 18.

* Saturday: 10 to 15
* Sunday: closed
MD
pandoc notes.md -o "$here/pandoc.docx"

# A text document with a text box inside a paragraph, saved by LibreOffice as DOCX: the box is
# written twice, as a drawing and as a fallback picture.
cat > textbox.fodt <<'FODT'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:p>Before the box <draw:frame draw:name="Box" text:anchor-type="as-char" svg:width="4cm" svg:height="1cm"><draw:text-box><text:p>Inside the box</text:p></draw:text-box></draw:frame> after the box.</text:p>
  <text:p>Last paragraph.</text:p>
 </office:text></office:body>
</office:document>
FODT
soffice --headless --convert-to docx:"MS Word 2007 XML" textbox.fodt >/dev/null
cp textbox.docx "$here/libreoffice-textbox.docx"

# A workbook saved by LibreOffice from CSV (relative worksheet targets).
printf 'City;Population\nAlmaty;2000000\nAstana;1300000\n' > cities.csv
soffice --headless --infilter="CSV:59,34,76,1" --convert-to xlsx cities.csv >/dev/null
cp cities.xlsx "$here/libreoffice.xlsx"

# A two-page PDF exported by LibreOffice.
cat > pages.fodt <<'FODT'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:p>Refunds are possible within 14 days.</text:p>
  <text:p text:style-name="Break">Second page text.</text:p>
 </office:text></office:body>
</office:document>
FODT
soffice --headless --convert-to pdf pages.fodt >/dev/null
cp pages.pdf "$here/libreoffice.pdf"
ls -l "$here"
