// Small PDF files written at test time: n pages of A4 (or landscape A4), each with its number in Helvetica, and a
// correct cross-reference table, so a PDF reader opens them without repairing anything.
export function makePdf(pageCount: number, options: { landscape?: boolean } = {}): Uint8Array {
  const [width, height] = options.landscape ? [842, 595] : [595, 842];
  const objects: string[] = [];
  const fontId = 3;
  const firstPageId = 4;
  const kids = Array.from({ length: pageCount }, (_, i) => `${firstPageId + i * 2} 0 R`).join(' ');
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Kids [${kids}] /Count ${pageCount} >>`;
  objects[fontId] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  for (let i = 0; i < pageCount; i += 1) {
    const pageId = firstPageId + i * 2;
    const content = `BT /F1 36 Tf 72 ${height - 120} Td (Pagina ${i + 1}) Tj ET\n0 0 1 RG 4 w 40 40 ${width - 80} ${height - 80} re S`;
    objects[pageId] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] ` +
      `/Resources << /Font << /F1 ${fontId} 0 R >> >> /Contents ${pageId + 1} 0 R >>`;
    objects[pageId + 1] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  }
  let body = '%PDF-1.4\n';
  const offsets: number[] = [];
  for (let id = 1; id < objects.length; id += 1) {
    offsets[id] = body.length;
    body += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = body.length;
  body += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id += 1) body += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(body);
}
