// When a question counts as blank: the same rule as the desktop's, which keeps the first 20000
// code points of the text and drops the question when those hold only Unicode white space. The
// desktop's list of white space (the White_Space property) is not JavaScript's \s, which lacks
// U+0085 and includes U+FEFF, so it is spelled out here.
export const MAX_QUESTION_CHARS = 20000;

const NOT_WHITE_SPACE = /[^\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;

export function isBlankQuestion(text) {
  const found = NOT_WHITE_SPACE.exec(String(text ?? ''));
  // Everything before the match is white space, one UTF-16 unit per code point, so its index
  // counts the code points before it.
  return found === null || found.index >= MAX_QUESTION_CHARS;
}
