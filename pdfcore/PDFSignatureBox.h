#pragma once

namespace QORPDFCoreLib {

class PDFDictionary;
class PDFDoc;

// Where a signature field shows: the page its widget annotation is on and the widget's
// /Rect in default user space, normalised (left and bottom the smaller corner).
struct PDFSignatureBox {
  int pageIndex = -1;  // 0-based; -1 when the field shows on no page
  double left = 0;
  double bottom = 0;
  double width = 0;
  double height = 0;
};

// The box of the first widget of a signature field (the field itself when the two are
// merged, else a widget among its /Kids) that has a /Rect of four numbers with non-zero
// width and height and is on a page of the document: the one its /P names, else the first
// whose /Annots lists it. A field that shows nowhere gives the empty box (page -1, zeros).
// A page tree that cannot be read throws the PDF core's exception.
PDFSignatureBox FindSignatureBox(PDFDoc& doc, PDFDictionary& field);

}  // namespace QORPDFCoreLib
