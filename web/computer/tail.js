// Text that keeps only its last `limit` characters. Appending is cheap however often it happens:
// the text is cut only when it has grown to twice the limit.
export class Tail {
  constructor(limit) {
    this.limit = limit;
    this.text = '';
  }

  add(text) {
    this.text += text;
    if (this.text.length > 2 * this.limit) this.text = this.text.slice(-this.limit);
  }

  get value() {
    if (this.text.length <= this.limit) return this.text;
    const cut = this.text.slice(-this.limit);
    // Never start with the second half of a character that needs two UTF-16 units.
    const first = cut.charCodeAt(0);
    return first >= 0xdc00 && first <= 0xdfff ? cut.slice(1) : cut;
  }
}
