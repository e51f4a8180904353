// Joins the texts of an utterance's draft windows into one running text.

const JOINERS = new Set([
  'The', 'A', 'An', 'And', 'But', 'Or', 'So', 'To', 'Of', 'In', 'On', 'At', 'For', 'With', 'That',
  'This', 'It', 'Is', 'As', 'If', 'When', 'Then', 'We', 'You', 'He', 'She', 'They', 'My', 'Your',
  'Our', 'Their', 'Because', 'While', 'Which', 'Where', 'What', 'How', 'Just', 'Not', 'Can', 'Will',
  'From', 'By', 'Into',
]);

const isJoiner = (word) => JOINERS.has(word) || /^[A-Z][a-z]*ing$/.test(word);
const lowerFirst = (s) => s.charAt(0).toLowerCase() + s.slice(1);

// A window that goes on mid-sentence: a lower-case word or a number, then a break or its end.
const CONTINUES = /^(?:[a-z]+|[0-9]+)(?:[\s,;:]|\.?$)/;
// The text so far ends with one full stop after a word without dots.
const ONE_STOP = /(?:^|\s)[^\s.]+\.$/;
const ENDS_OPEN = /[\p{L}\p{N},]$/u;
const LEADING_WORD = /^(\S+?)(?=[\s,])/;
// A full stop that cannot end a sentence: after one of these words.
const FALSE_STOP = /(?<![\p{L}\p{N}'.])(of|the|a|an|and|or|but|my|your|our|their|its|as|if|because|than|into)\.(\s+)(\p{L}+)?/giu;

export function stitchParts(pieces) {
  let text = '';
  for (const raw of pieces) {
    let piece = String(raw ?? '').trim();
    if (!piece) continue;
    if (text) {
      if (CONTINUES.test(piece) && ONE_STOP.test(text)) text = text.slice(0, -1);
      const lead = LEADING_WORD.exec(piece);
      if (ENDS_OPEN.test(text) && lead && isJoiner(lead[1])) piece = lowerFirst(piece);
      text = `${text} ${piece}`;
    } else {
      text = piece;
    }
  }
  // A match takes the word after the stop with it, so a stop right after that word ("of the. A. Day")
  // is only seen by a further pass; every pass removes at least one stop.
  for (;;) {
    const next = text.replace(FALSE_STOP, (_, word, space, after) => {
      if (after === undefined) return word + space;
      return word + space + (isJoiner(after) ? lowerFirst(after) : after);
    });
    if (next === text) return text;
    text = next;
  }
}
