// Highlighting from the editors' generated grammar (tarvex.tmLanguage.json,
// written by tarvexref --textmate from the compiler's dictionary): a small
// reader of the grammar's top-level patterns, enough for its single-line
// matches and its one begin/end rule (strings). The page gets one scope
// name per character and styles it by its first two parts.
(function (root) {
  'use strict';

  // A grammar regular expression as a JavaScript one: a leading (?i) becomes
  // the i flag; \A (start of the document) becomes ^ and the rule is kept
  // for the first line only.
  function translate(source) {
    let flags = 'g';
    let text = source;
    let documentStart = false;
    if (text.startsWith('(?i)')) {
      flags += 'i';
      text = text.slice(4);
    }
    if (text.startsWith('\\A')) {
      documentStart = true;
      text = '^' + text.slice(2);
    }
    try {
      return { regex: new RegExp(text, flags), documentStart };
    } catch (e) {
      return null;
    }
  }

  // The grammar's rules flattened in order: {match, name, captures} or
  // {begin, end, name, patterns}.
  function compile(grammar) {
    const rules = [];
    function add(pattern) {
      if (pattern.include) {
        const inner = grammar.repository[pattern.include.slice(1)];
        if (inner) add(inner);
        return;
      }
      if (pattern.match) {
        const m = translate(pattern.match);
        if (m) rules.push({ kind: 'match', ...m, name: pattern.name, captures: pattern.captures || {} });
      } else if (pattern.begin) {
        const b = translate(pattern.begin);
        const e = translate(pattern.end);
        if (b && e) {
          const inner = (pattern.patterns || []).map((p) => ({ ...translate(p.match), name: p.name }))
            .filter((p) => p.regex);
          rules.push({ kind: 'region', begin: b.regex, end: e.regex, name: pattern.name, inner });
        }
      } else if (pattern.patterns) {
        pattern.patterns.forEach(add);
      }
    }
    grammar.patterns.forEach(add);
    return rules;
  }

  // Fills scopes[from, to) with [name] where no inner scope is set yet.
  function paint(scopes, from, to, name) {
    if (!name) return;
    for (let i = from; i < to; ++i) scopes[i] = name;
  }

  // The match of [regex] at [position] or later in [line].
  function matchAt(regex, line, position) {
    regex.lastIndex = position;
    return regex.exec(line);
  }

  // One scope name (or null) per character of each line of [text].
  function scopeLines(rules, text) {
    const lines = text.split('\n');
    const result = [];
    let region = null;
    lines.forEach((line, lineIndex) => {
      const scopes = new Array(line.length).fill(null);
      let position = 0;
      while (position < line.length) {
        if (region) {
          // Inside a region the end pattern and the inner patterns compete:
          // the earliest match wins, the end pattern on a tie.
          let best = null;
          for (const [index, regex] of [region.end, ...region.inner.map((p) => p.regex)].entries()) {
            const m = matchAt(regex, line, position);
            if (m && (!best || m.index < best.m.index)) best = { index, m };
          }
          if (!best) {
            paint(scopes, position, line.length, region.name);
            position = line.length;
            continue;
          }
          const { index, m } = best;
          const stop = m.index + Math.max(m[0].length, 1);
          paint(scopes, position, Math.min(stop, line.length), region.name);
          if (index === 0) {
            region = null;
          } else {
            paint(scopes, m.index, Math.min(stop, line.length), region.inner[index - 1].name);
          }
          position = stop;
          continue;
        }
        let best = null;
        for (const rule of rules) {
          if (rule.kind === 'match' && rule.documentStart && lineIndex !== 0) continue;
          const m = matchAt(rule.kind === 'match' ? rule.regex : rule.begin, line, position);
          if (m && m[0].length > 0 && (!best || m.index < best.m.index)) best = { rule, m };
        }
        if (!best) break;
        const { rule, m } = best;
        if (rule.kind === 'region') {
          paint(scopes, m.index, m.index + m[0].length, rule.name);
          region = rule;
          position = m.index + m[0].length;
          continue;
        }
        paint(scopes, m.index, m.index + m[0].length, rule.name);
        // Captures: group positions are found by searching each group's text
        // in the match from the left, which the grammar's plain groups allow.
        let searchFrom = m.index;
        for (let g = 1; g < m.length; ++g) {
          if (m[g] === undefined || !rule.captures[g]) continue;
          // Punctuation keeps the colour of what it belongs to ("!" of a comment).
          if (rule.captures[g].name.startsWith('punctuation.')) continue;
          const at = line.indexOf(m[g], searchFrom);
          if (at < 0) continue;
          paint(scopes, at, at + m[g].length, rule.captures[g].name);
          searchFrom = at + m[g].length;
        }
        position = m.index + m[0].length;
      }
      result.push(scopes);
    });
    return result;
  }

  // The CSS class of a scope name: "tok-" and its first two parts.
  function scopeClass(name) {
    if (!name) return '';
    return 'tok-' + name.split('.').slice(0, 2).join('-');
  }

  // Text for the page's markup, in element content and in a quoted
  // attribute alike (messages quote keywords with '"').
  function escapeHtml(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  const api = { compile, scopeLines, scopeClass, escapeHtml };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.TarvexHighlight = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
