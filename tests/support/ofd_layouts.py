#!/usr/bin/env python3
"""Writes one small OFD document in each package layout that producers write, and a few packages
that name no document: usage: ofd_layouts.py OUT_DIR. Every document has the same three pages:

  page 1 (ID 1): no area of its own, template 9 ("Template note"), the text "Sealing layout" whose
                 word "layout" stands at x 60, y 40, 30 x 5 mm
  page 2 (ID 5): no area of its own, the text "Second page"
  page 3 (ID 8): an area of its own, 297 x 210 mm, the text "Third page"

The document's area is 210 x 297 mm. The layouts:

  usual.ofd                      Doc_0/Pages/Page_N/Content.xml, templates in Doc_0/Tpls
  no-page-container.ofd          Doc_0/Content_N.xml
  parts-at-root.ofd              every part at the package's top
  story-folder.ofd               Story/Document.xml, Story/P_N/Content.xml
  pages-without-pages-folder.ofd Doc_0/Page_N/Content.xml
  numbered-pages-folders.ofd     Doc_0/Pages_N/Content.xml
  page-files.ofd                 Doc/Pages/Page_N.xml
  dot-segments.ofd               ./ and ../ in DocRoot, pages, template and resources
  absolute-and-backslashes.ofd   /Doc_0/... and Pages\\Page_1\\Content.xml
  letter-case.ofd                locations in upper case, entries as usual
  stored-last-page-first.ofd     the usual layout with its entries stored in reverse order
  no-document-area.ofd           no document area: every page has one of its own
  template-area-only.ofd         no document area; page 1 takes its template's (200 x 280 mm)
  no-area-at-all.ofd             no area anywhere: every page is A4 by default
  missing-page-content.ofd       page 2's content entry is not in the package
  missing-template.ofd           page 1's template entry is not in the package
  text-quirks.ofd                page 1's text object has no Boundary, one DeltaX for all its
                                 glyphs, and a character reference written escaped
  ambiguous-letter-case.ofd      page 2's location matches two entries without regard to case
  climbing-location.ofd          page 2's location climbs out of the package
  no-docroot.ofd                 OFD.xml's DocBody has no DocRoot
  docroot-attribute.ofd          OFD.xml's DocBody carries DocRoot as an attribute
  no-docbody.ofd                 OFD.xml has no DocBody
  not-a-zip.ofd                  a text file
"""
import io
import os
import sys
import zipfile

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'


def ofd_xml(doc_root, docroot_as_attribute=False, with_body=True):
    body = ('<ofd:DocBody DocRoot="%s"><ofd:DocInfo/></ofd:DocBody>' % doc_root if docroot_as_attribute
            else '<ofd:DocBody><ofd:DocInfo><ofd:DocID>00112233445566778899aabbccddeeff</ofd:DocID>'
                 '</ofd:DocInfo><ofd:DocRoot>%s</ofd:DocRoot></ofd:DocBody>' % doc_root)
    return DECLARATION + '<ofd:OFD %s Version="1.1" DocType="OFD">%s</ofd:OFD>' % (
        NS, body if with_body else '')


def document_xml(pages, template, public_res, document_area=True):
    area = ('<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>'
            if document_area else '')
    listed = ''.join('<ofd:Page ID="%s" BaseLoc="%s"/>' % (page_id, loc) for page_id, loc in pages)
    return DECLARATION + (
        '<ofd:Document %s><ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID>%s'
        '<ofd:PublicRes>%s</ofd:PublicRes><ofd:TemplatePage ID="9" BaseLoc="%s"/>'
        '</ofd:CommonData><ofd:Pages>%s</ofd:Pages></ofd:Document>') % (
            NS, area, public_res, template, listed)


PUBLIC_RES = DECLARATION + (
    '<ofd:Res %s BaseLoc="Res"><ofd:Fonts><ofd:Font ID="3" FontName="SimSun" FamilyName="SimSun"/>'
    '</ofd:Fonts></ofd:Res>') % NS


def text_object(object_id, boundary, text, size=5):
    advances = 'g %d %d' % (len(text) - 1, size) if len(text) > 1 else ''
    return ('<ofd:TextObject ID="%d" Boundary="%s" Font="3" Size="%d"><ofd:FillColor Value="0 0 0"/>'
            '<ofd:TextCode X="0" Y="%d" DeltaX="%s">%s</ofd:TextCode></ofd:TextObject>') % (
                object_id, boundary, size, size, advances, text)


def page_xml(content, area=None, template=True):
    own_area = '<ofd:Area><ofd:PhysicalBox>%s</ofd:PhysicalBox></ofd:Area>' % area if area else ''
    uses = '<ofd:Template TemplateID="9" ZOrder="Background"/>' if template else ''
    return DECLARATION + ('<ofd:Page %s>%s%s<ofd:Content><ofd:Layer ID="2">%s</ofd:Layer>'
                          '</ofd:Content></ofd:Page>') % (NS, uses, own_area, content)


PAGE_1 = text_object(10, '20 40 170 10', 'Sealing layout')
# The same box, written the way some producers do: no Boundary (the origin), one advance for every
# glyph, and "l" as a character reference that was escaped once more.
PAGE_1_QUIRKS = ('<ofd:TextObject ID="10" Font="3" Size="5"><ofd:TextCode X="20" Y="45" DeltaX="5">'
                 'Sealing &amp;#x6C;ayout</ofd:TextCode></ofd:TextObject>')
PAGE_2 = text_object(11, '20 40 170 10', 'Second page')
PAGE_3 = text_object(12, '20 40 250 10', 'Third page')
TEMPLATE = text_object(13, '20 270 170 10', 'Template note')


class Document:
    """The three-page document, its parts placed where a layout wants them."""

    def __init__(self, folder='Doc_0/'):
        self.doc_root = folder + 'Document.xml'
        self.page_entries = [folder + 'Pages/Page_%d/Content.xml' % i for i in range(3)]
        self.page_locations = ['Pages/Page_%d/Content.xml' % i for i in range(3)]
        self.template_entry = folder + 'Tpls/Tpl_0/Content.xml'
        self.template_location = 'Tpls/Tpl_0/Content.xml'
        self.public_res_entry = folder + 'PublicRes.xml'
        self.public_res_location = 'PublicRes.xml'
        self.doc_root_location = self.doc_root
        self.document_area = True
        self.page_areas = [None, None, '0 0 297 210']
        self.template_area = None
        self.page_1 = PAGE_1
        self.page_2_uses_template = False
        self.extra = []

    def entries(self):
        ids = ['1', '5', '8']
        template = page_xml(TEMPLATE, self.template_area, template=False)
        pages = [page_xml(self.page_1, self.page_areas[0]),
                 page_xml(PAGE_2, self.page_areas[1], template=self.page_2_uses_template),
                 page_xml(PAGE_3, self.page_areas[2], template=False)]
        found = [('OFD.xml', ofd_xml(self.doc_root_location)),
                 (self.doc_root, document_xml(list(zip(ids, self.page_locations)),
                                              self.template_location, self.public_res_location,
                                              self.document_area)),
                 (self.public_res_entry, PUBLIC_RES),
                 (self.template_entry, template)]
        found += [(entry, content) for entry, content in zip(self.page_entries, pages) if entry]
        return [(name, content) for name, content in found + self.extra if name]


def layout(folder='Doc_0/', **changes):
    document = Document(folder)
    for name, value in changes.items():
        setattr(document, name, value)
    return document


def relocated(folder, pages, template, public_res, locations=None):
    """The document with its parts at `pages`, `template` and `public_res` (entry names), each
    listed by its name relative to the document's folder unless `locations` says otherwise."""
    document = Document(folder)
    document.page_entries = pages
    document.template_entry = template
    document.public_res_entry = public_res
    strip = (lambda name: name[len(folder):]) if folder else (lambda name: name)
    document.page_locations = locations or [strip(page) for page in pages]
    document.template_location = strip(template)
    document.public_res_location = strip(public_res)
    return document


def package(entries, reverse=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, content in (reversed(entries) if reverse else entries):
            archive.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), content,
                             zipfile.ZIP_DEFLATED)
    return out.getvalue()


def layouts():
    usual = Document()
    yield 'usual.ofd', package(usual.entries())
    yield 'no-page-container.ofd', package(relocated(
        'Doc_0/', ['Doc_0/Content_%d.xml' % i for i in range(3)], 'Doc_0/TPLS/TPL_0/Content.xml',
        'Doc_0/PublicRes.xml').entries())
    at_root = relocated('', ['Content_%d.xml' % (i + 1) for i in range(3)], 'Tpl_0.xml',
                        'PublicRes.xml')
    at_root.doc_root = at_root.doc_root_location = 'Document.xml'
    yield 'parts-at-root.ofd', package(at_root.entries())
    story = relocated('Story/', ['Story/P_%d/Content.xml' % i for i in range(3)],
                      'Story/T_0/Content.xml', 'Story/PublicRes.xml')
    yield 'story-folder.ofd', package(story.entries())
    yield 'pages-without-pages-folder.ofd', package(relocated(
        'Doc_0/', ['Doc_0/Page_%d/Content.xml' % i for i in range(3)], 'Doc_0/Tpls/Tpl_0/Content.xml',
        'Doc_0/PublicRes.xml').entries())
    yield 'numbered-pages-folders.ofd', package(relocated(
        'Doc_0/', ['Doc_0/Pages_%d/Content.xml' % i for i in range(3)],
        'Doc_0/Tpls/Tpl_0/Content.xml', 'Doc_0/PublicRes.xml').entries())
    yield 'page-files.ofd', package(relocated(
        'Doc/', ['Doc/Pages/Page_%d.xml' % (i + 1) for i in range(3)], 'Doc/Tpls/Tpl_1.xml',
        'Doc/PublicRes.xml').entries())
    dots = Document()
    dots.doc_root_location = './Doc_0/Document.xml'
    dots.page_locations = ['./Pages/Page_0/Content.xml', '../Doc_0/Pages/Page_1/Content.xml',
                           'Pages/./Page_2/../Page_2/Content.xml']
    dots.template_location = './Tpls/../Tpls/Tpl_0/Content.xml'
    dots.public_res_location = '../Doc_0/PublicRes.xml'
    yield 'dot-segments.ofd', package(dots.entries())
    slashes = Document()
    slashes.doc_root_location = '/Doc_0/Document.xml'
    slashes.page_locations = ['/Doc_0/Pages/Page_0/Content.xml', 'Pages\\Page_1\\Content.xml',
                              '\\Doc_0\\Pages\\Page_2\\Content.xml']
    slashes.template_location = '/Doc_0/Tpls/Tpl_0/Content.xml'
    slashes.public_res_location = '/Doc_0/PublicRes.xml'
    yield 'absolute-and-backslashes.ofd', package(slashes.entries())
    upper = Document()
    upper.page_locations = [location.upper() for location in upper.page_locations]
    upper.template_location = 'TPLS/Tpl_0/Content.xml'
    yield 'letter-case.ofd', package(upper.entries())
    yield 'stored-last-page-first.ofd', package(Document().entries(), reverse=True)
    yield 'no-document-area.ofd', package(layout(
        document_area=False, page_areas=['0 0 210 297', '0 0 210 297', '0 0 297 210']).entries())
    yield 'template-area-only.ofd', package(layout(
        document_area=False, template_area='0 0 200 280', page_2_uses_template=True).entries())
    yield 'no-area-at-all.ofd', package(layout(
        document_area=False, page_areas=[None, None, None]).entries())
    missing_page = Document()
    missing_page.page_entries = [missing_page.page_entries[0], None, missing_page.page_entries[2]]
    yield 'missing-page-content.ofd', package(missing_page.entries())
    missing_template = Document()
    missing_template.template_entry = None
    yield 'missing-template.ofd', package(missing_template.entries())
    yield 'text-quirks.ofd', package(layout(page_1=PAGE_1_QUIRKS).entries())
    ambiguous = Document()
    ambiguous.page_locations[1] = 'PAGES/PAGE_1/CONTENT.XML'
    ambiguous.extra = [('Doc_0/pages/page_1/content.xml', page_xml(PAGE_2))]
    yield 'ambiguous-letter-case.ofd', package(ambiguous.entries())
    climbing = Document()
    climbing.page_locations[1] = '../../Pages/Page_1/Content.xml'
    yield 'climbing-location.ofd', package(climbing.entries())
    entries = Document().entries()
    yield 'no-docroot.ofd', package(
        [('OFD.xml', ofd_xml('').replace('<ofd:DocRoot></ofd:DocRoot>', ''))] + entries[1:])
    yield 'docroot-attribute.ofd', package(
        [('OFD.xml', ofd_xml('Doc_0/Document.xml', docroot_as_attribute=True))] + entries[1:])
    yield 'no-docbody.ofd', package([('OFD.xml', ofd_xml('', with_body=False))] + entries[1:])
    yield 'not-a-zip.ofd', b'This is a text file, not an OFD package.\n'


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, data in layouts():
        with open(os.path.join(out_dir, name), 'wb') as out:
            out.write(data)
        print(name)


if __name__ == '__main__':
    main()
