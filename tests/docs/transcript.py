#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the command examples of a Markdown page and compares their output.

    transcript.py PAGE --workdir DIR [--path DIR]... [--map DOC=REAL]...
                  [--feature NAME[=FILE]]... [--env KEY=VALUE]... [--source DIR]

A fenced block whose info string starts with "console" is a transcript:
"$ " starts a command, "> " continues it, and every other line up to the
next command is the output expected, standard output and standard error
together. Each block runs in a shell of its own, in DIR (or, with cwd=source
in the info string, in the source tree), so files persist from block to
block and shell variables do not. A block with requires=NAME[,NAME] runs
only where each feature is present. A block of any language with file=NAME
in its info string is written to DIR/NAME before the blocks after it run.

Commands and output meet the machine through two kinds of masks:
  --map DOC=REAL  the page's path DOC stands for REAL: replaced in commands
                  before they run and back in their output;
  durations, rates and clock times (1.0 s, 563.2 fps, 00:00:04.73) are
                  replaced by "#" in the output and in the page alike.

Every relative link of the page must lead to a file of the tree, and its
"#anchor" to a heading of the page it names.

Exits 0 when every block ran and matched and every link holds, 1 on a difference (each shown as
a diff with the page's line number), 77 when some blocks needed a missing
feature and the rest matched.
"""
import argparse
import difflib
import os
import re
import secrets
import shlex
import shutil
import subprocess
import sys

FENCE = re.compile(r'^(```+|~~~+)\s*(.*)$')
VARYING = [
    re.compile(r'\b\d\d:\d\d:\d\d(\.\d+)?\b'),
    re.compile(r'\b\d+(\.\d+)? ?(s|ms|us|fps)\b'),
    re.compile(r'\(\d+s\)'),
]


def mask(line):
    for pattern in VARYING:
        line = pattern.sub('#', line)
    return line.rstrip()


class Block:
    def __init__(self, line, lang, attrs, lines):
        self.line = line          # the line of the opening fence, 1-based
        self.lang = lang
        self.attrs = attrs
        self.lines = lines        # the block's text, one entry a line


def read_blocks(path):
    blocks, current, fence = [], None, None
    with open(path, encoding='utf-8') as page:
        for number, text in enumerate(page, 1):
            text = text.rstrip('\n')
            match = FENCE.match(text.strip())
            if current is None:
                if match:
                    words = match.group(2).split()
                    lang = words[0] if words else ''
                    attrs = dict(w.split('=', 1) for w in words[1:] if '=' in w)
                    current, fence = Block(number, lang, attrs, []), match.group(1)
            elif match and match.group(1).startswith(fence[0] * len(fence)) and not match.group(2):
                blocks.append(current)
                current = None
            else:
                current.lines.append(text)
    if current is not None:
        raise SystemExit(f'{path}:{current.line}: a code block is not closed')
    return blocks


def parse_transcript(block):
    """[(line, command, [expected lines])] of a console block."""
    steps = []
    indent = None
    for offset, text in enumerate(block.lines, 1):
        if indent is None:
            indent = len(text) - len(text.lstrip())
        text = text[indent:] if text[:indent].isspace() else text
        if text.startswith('$ '):
            steps.append((block.line + offset, text[2:], []))
        elif text.startswith('> ') and steps and not steps[-1][2]:
            line, command, out = steps[-1]
            steps[-1] = (line, command + '\n' + text[2:], out)
        elif steps:
            steps[-1][2].append(text)
        elif text.strip():
            raise SystemExit(f'{block.line + offset}: output before the first "$ " command')
    return steps


def replace_all(text, pairs):
    """Each old text replaced by its new one in one pass, longest first, so
    that neither a path inside another nor a replacement is taken again."""
    if not pairs:
        return text
    table = dict(pairs)
    pattern = re.compile('|'.join(re.escape(old) for old in sorted(table, key=len, reverse=True)))
    return pattern.sub(lambda match: table[match.group(0)], text)


LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)\)')


def prose_lines(path):
    """(number, text) of the lines outside code blocks."""
    fence = None
    with open(path, encoding='utf-8') as page:
        for number, text in enumerate(page, 1):
            match = FENCE.match(text.strip())
            if fence is None and match:
                fence = match.group(1)
            elif fence is not None:
                if match and match.group(1).startswith(fence) and not match.group(2):
                    fence = None
            else:
                yield number, text.rstrip('\n')


def anchors(path):
    """The anchors of a page's headings, as GitHub makes them: lower case,
    punctuation dropped (the words of inline code kept), blanks as '-'."""
    found = set()
    for _, text in prose_lines(path):
        if re.match(r'#+ ', text):
            title = text.lstrip('#').strip().lower()
            found.add(re.sub(r'[^\w\- ]', '', title).replace(' ', '-'))
    return found


def check_links(path):
    broken = []
    here = os.path.dirname(os.path.abspath(path))
    for number, text in prose_lines(path):
        # A link's text may be inline code; a link inside inline code is none.
        for target in LINK.findall(re.sub(r'(?<!\[)`[^`]*`(?!\])', '', text)):
            if re.match(r'^[a-z]+:', target):
                continue
            file, _, anchor = target.partition('#')
            full = os.path.normpath(os.path.join(here, file)) if file else os.path.abspath(path)
            if not os.path.exists(full):
                broken.append(f'{number}: {target}: no such file')
            elif anchor and full.endswith('.md') and anchor not in anchors(full):
                broken.append(f'{number}: {target}: no heading with that anchor')
    return broken


def run_block(steps, cwd, env, maps, timeout):
    marker = '@@transcript-' + secrets.token_hex(8) + '@@'
    script = ['exec 2>&1 </dev/null',
              f'__mark() {{ __s=$?; printf "\\n%s %d\\n" {marker} "$1"; return $__s; }}']
    for index, (_, command, _) in enumerate(steps):
        script.append(f'__mark {index}')
        script.append(replace_all(command, [(d, shlex.quote(r) if ' ' in r else r) for d, r in maps]))
    script.append(f'__mark {len(steps)}')
    done = subprocess.run(['bash', '--noprofile', '--norc', '-c', '\n'.join(script)], cwd=cwd,
                          env=env, stdout=subprocess.PIPE, timeout=timeout)
    text = done.stdout.decode('utf-8', 'backslashreplace')
    parts = re.split('\n' + re.escape(marker) + r' \d+\n', '\n' + text)
    # parts[0] is what came before the first mark; parts[i + 1] is command i's.
    outputs = []
    for index in range(len(steps)):
        chunk = parts[index + 1] if index + 1 < len(parts) else '(the shell stopped here)\n'
        outputs.append(replace_all(chunk, [(r, d) for d, r in maps]).split('\n'))
    return outputs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('page')
    parser.add_argument('--workdir', required=True)
    parser.add_argument('--source', default=os.getcwd())
    parser.add_argument('--path', action='append', default=[])
    parser.add_argument('--map', action='append', default=[])
    parser.add_argument('--feature', action='append', default=[])
    parser.add_argument('--env', action='append', default=[])
    parser.add_argument('--timeout', type=int, default=600)
    args = parser.parse_args()

    maps = [tuple(m.split('=', 1)) for m in args.map]
    features = set()
    for feature in args.feature:
        name, _, probe = feature.partition('=')
        if not probe or os.path.exists(probe):
            features.add(name)
    env = dict(os.environ)
    env.update({'LC_ALL': 'C.UTF-8', 'TERM': 'dumb', 'COLUMNS': '80'})
    env.pop('SOFTFILTER_ARMHF', None)
    env['PATH'] = os.pathsep.join(args.path + [env.get('PATH', '/usr/bin:/bin')])
    env.update(dict(e.split('=', 1) for e in args.env))
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)

    failures = skipped = ran = 0
    page = os.path.relpath(args.page, args.source)
    for block in read_blocks(args.page):
        if 'file' in block.attrs:
            with open(os.path.join(args.workdir, block.attrs['file']), 'w', encoding='utf-8') as out:
                out.write('\n'.join(block.lines) + '\n')
        if block.lang != 'console':
            continue
        needs = [n for n in block.attrs.get('requires', '').split(',') if n]
        missing = [n for n in needs if n not in features]
        if missing:
            print(f'{page}:{block.line}: skipped, needs {", ".join(missing)}')
            skipped += 1
            continue
        steps = parse_transcript(block)
        cwd = args.source if block.attrs.get('cwd') == 'source' else args.workdir
        try:
            outputs = run_block(steps, cwd, env, maps, args.timeout)
        except subprocess.TimeoutExpired:
            print(f'{page}:{block.line}: the block took longer than {args.timeout} s')
            failures += 1
            continue
        for (line, command, expected), actual in zip(steps, outputs):
            ran += 1
            want = [mask(x) for x in expected]
            got = [mask(x) for x in actual]
            while want and not want[-1]:
                want.pop()
            while got and not got[-1]:
                got.pop()
            if want != got:
                failures += 1
                print(f'{page}:{line}: the output of "$ {command}" differs from the page')
                sys.stdout.writelines(difflib.unified_diff(
                    [w + '\n' for w in want], [g + '\n' for g in got], 'page', 'output', n=2))
    broken = check_links(args.page)
    for link in broken:
        print(f'{page}:{link}')
    failures += len(broken)
    print(f'{page}: {ran} commands run, {failures} differ, {skipped} blocks skipped, '
          f'{len(broken)} links broken')
    if failures:
        return 1
    return 77 if skipped else 0


if __name__ == '__main__':
    sys.exit(main())
