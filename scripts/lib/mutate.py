#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Planted faults on the changed lines: each changed line of C and C++ source
# (not of tests) gets simple faults, one at a time (an operator swapped, a
# boundary moved by one, a call or a return value dropped, a condition
# negated); each is built in the build folders and the tests that cover the
# file run in each (the CTest labels named by its folder,
# tests/*/CMakeLists.txt). The faults that no test catches are listed with
# file:line and the change. The file is restored after every fault, on
# Ctrl-C too; a copy is kept in the first build folder until then, so that
# a killed run is undone by the next.
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp)$')


def git(*args):
    return subprocess.run(['git', *args], check=True, capture_output=True, text=True).stdout


def default_base():
    # The work since main's last merge commit; on a branch without one, since
    # where it leaves main.
    merge = git('log', '-1', '--merges', '--format=%H', 'main').strip()
    return merge or git('merge-base', 'HEAD', 'main').strip()


def changed_lines(revisions, files):
    """{path: set of line numbers} of the lines a diff adds or changes."""
    args = ['diff', '-U0', '--no-color', '--no-ext-diff']
    args += revisions
    args += ['--'] + (files or ['.'])
    changed = {}
    path = None
    for line in git(*args).splitlines():
        if line.startswith('+++ '):
            path = line[6:] if line.startswith('+++ b/') else None
        elif line.startswith('@@') and path:
            m = re.match(r'@@ -\S+ \+(\d+)(?:,(\d+))? @@', line)
            start, count = int(m.group(1)), int(m.group(2) or '1')
            changed.setdefault(path, set()).update(range(start, start + count))
    return {p: l for p, l in changed.items()
            if SOURCE.search(p) and not p.startswith('tests/') and os.path.exists(p)}


def code_part(line):
    """The line up to a // comment, and whether it is code at all."""
    stripped = line.strip()
    if not stripped or stripped.startswith(('//', '/*', '*', '#')):
        return None
    cut = line.find('//')
    return line if cut < 0 else line[:cut]


def closing(text, start):
    """The index of the parenthesis that closes the one at start, or -1."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == '(':
            depth += 1
        elif text[i] == ')':
            depth -= 1
            if depth == 0:
                return i
    return -1


# Operator swaps: (pattern, replacement, name). Binary operators are
# written with a space on each side in this code, which keeps templates,
# includes, shifts and pointers out.
SWAPS = [
    (' == ', ' != '), (' != ', ' == '),
    (' < ', ' <= '), (' <= ', ' < '), (' > ', ' >= '), (' >= ', ' > '),
    (' && ', ' || '), (' || ', ' && '),
    (' + ', ' - '), (' - ', ' + '), (' * ', ' / '), (' / ', ' * '),
    (' += ', ' -= '), (' -= ', ' += '),
]


def faults(line):
    """Each (changed line, description) that a line can be given."""
    code = code_part(line)
    if code is None:
        return []
    # Text in quotes is left alone.
    quoted = [(m.start(), m.end()) for m in re.finditer(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', code)]
    inside = lambda i: any(a <= i < b for a, b in quoted)
    out = []
    for old, new in SWAPS:
        # Beside a string, + and - are more often joining text than sums.
        if old.strip() in ('+', '-', '+=', '-=') and quoted:
            continue
        for m in re.finditer(re.escape(old), code):
            if not inside(m.start()):
                out.append((line[:m.start()] + new + line[m.end():], f'{old.strip()} -> {new.strip()}'))
    # Boundaries: a decimal number one up and one down; not in the rows of
    # a table of data, whose numbers are cases rather than limits.
    table_row = code.lstrip().startswith('{')
    for m in ([] if table_row else re.finditer(r'(?<![\w.])(\d+)(?![\w.])', code)):
        if inside(m.start()):
            continue
        n = int(m.group(1))
        for moved in (n + 1, n - 1):
            if moved >= 0:
                out.append((line[:m.start()] + str(moved) + line[m.end():], f'{n} -> {moved}'))
    # A negated condition.
    for m in re.finditer(r'\b(if|while) \(', code):
        open_at = m.end() - 1
        close_at = closing(code, open_at)
        if close_at > 0:
            cond = line[open_at + 1:close_at]
            out.append((line[:open_at + 1] + '!(' + cond + ')' + line[close_at:], f'{m.group(1)} ({cond}) negated'))
    # A dropped return value, and a dropped call.
    stripped = code.strip()
    indent = line[:len(line) - len(line.lstrip())]
    m = re.match(r'return (true|false);$', stripped)
    if m:
        other = 'false' if m.group(1) == 'true' else 'true'
        out.append((indent + f'return {other};\n', f'return {m.group(1)} -> return {other}'))
    elif re.match(r'return [^;]+;$', stripped) and not re.match(r'return (0|nullptr|-1);$', stripped):
        m = re.match(r'return (.+);$', stripped)
        value = m.group(1)
        replacement = '!(' + value + ')' if value.startswith('!') or ' == ' in value or ' != ' in value else None
        if replacement:
            out.append((indent + f'return {replacement};\n', f'return {value} negated'))
    elif (re.match(r'[A-Za-z_][\w:.>\-]*(\[[^\]]*\])?(\.|->|::)?[\w]*\(.*\);$', stripped)
          and not re.match(r'(return|if|while|for|switch|case|delete|throw)\b', stripped)
          and closing(stripped, stripped.find('(')) == len(stripped) - 2):
        out.append((indent + '(void)0; // ' + stripped + '\n', 'call dropped'))
    return out


class Restorer:
    """Puts a file back as it was, on any way out; keeps a copy until then."""

    def __init__(self, backup_dir):
        self.backup_dir = backup_dir
        self.path = None
        self.text = None

    def recover(self):
        # A copy left by a run that was killed.
        for root, _, names in os.walk(self.backup_dir):
            for name in names:
                copy = os.path.join(root, name)
                path = os.path.relpath(copy, self.backup_dir)
                shutil.copyfile(copy, path)
                os.remove(copy)
                print(f'mutate: restored {path} from a run that did not finish', file=sys.stderr)

    def plant(self, path, text):
        self.path = path
        with open(path) as f:
            self.text = f.read()
        copy = os.path.join(self.backup_dir, path)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, 'w') as f:
            f.write(self.text)
        with open(path, 'w') as f:
            f.write(text)

    def restore(self):
        if self.path is None:
            return
        # Written anew, so its time is after the fault's build and the next
        # build compiles it again.
        with open(self.path, 'w') as f:
            f.write(self.text)
        os.remove(os.path.join(self.backup_dir, self.path))
        self.path = None


# As root, the tests run in a mount namespace of their own, with private
# null, zero and full devices over the machine's: the tests hand those to the
# programs as standard streams and outputs, and a planted fault in the code
# that keeps an output's mode and owner once changed the machine's /dev/null.
DEVICE_GUARD = r'''set -e
dir=$1; shift
rm -rf "$dir"; mkdir -p "$dir"
for device in null:3 zero:5 full:7; do
    name=${device%%:*}
    mknod -m 666 "$dir/$name" c 1 "${device#*:}"
    mount --bind "$dir/$name" "/dev/$name"
done
exec "$@"'''


def guarded(build, command):
    if os.geteuid() != 0 or not shutil.which('unshare'):
        return command
    return ['unshare', '--mount', '--propagation', 'private', '--', 'sh', '-c', DEVICE_GUARD,
            'device-guard', os.path.join(os.path.abspath(build), 'mutate-devices'), *command]


SKIPPED = re.compile(r'^\s*\d+ - (\S+) \(Skipped\)$', re.M)


def run_tests(build, jobs, selection, env, timeout, skipped_before=None):
    """Whether the selected tests pass, and the set of those CTest counted
    as skipped; not passed when they take longer than timeout seconds, or
    when a test is skipped that was not without the fault (skipped_before):
    a fault can make a program's cases skip rather than fail. They run in a
    session of their own, ended whole on a time-out or an interrupt, so
    that no test outlives the run."""
    log_path = os.path.join(build, 'mutate-tests.log')
    with open(log_path, 'w') as log:
        tests = subprocess.Popen(guarded(build, ['ctest', '--test-dir', build, '-j', str(jobs), *selection]),
                                 stdout=log, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        try:
            passed = tests.wait(timeout=timeout) == 0
        except subprocess.TimeoutExpired:
            passed = False
        finally:
            if tests.poll() is None:
                os.killpg(tests.pid, signal.SIGKILL)
                tests.wait()
    with open(log_path) as log:
        skipped = set(SKIPPED.findall(log.read()))
    if skipped_before is not None and skipped - skipped_before:
        passed = False
    return passed, skipped


def build(folder, jobs):
    """The build's result, and whether it did any work: a file that a build
    does not compile leaves it as it was, and its tests need not run."""
    built = subprocess.run(['cmake', '--build', folder, '-j', str(jobs)], capture_output=True, text=True)
    return built, 'no work to do' not in built.stdout


def armhf_build_of(folder):
    """The armhf build whose programs this build's tests run for 32-bit ARM
    plug-ins (SOFTFILTER_ARMHF_BUILD_DIR in its cache), or None."""
    try:
        with open(os.path.join(folder, 'CMakeCache.txt')) as f:
            for line in f:
                if line.startswith('SOFTFILTER_ARMHF_BUILD_DIR:'):
                    return os.path.realpath(line.split('=', 1)[1].strip())
    except OSError:
        pass
    return None


def labels(build):
    out = subprocess.run(['ctest', '--test-dir', build, '--print-labels'], capture_output=True, text=True).stdout
    return [l.strip() for l in out.splitlines()[2:] if l.strip()]


def tests_for(path, known):
    """The ctest arguments of the tests that cover a file: the label of its
    nearest folder that has one; else every test but the packages'."""
    folder = os.path.dirname(path)
    while folder:
        if folder in known:
            return ['-L', '^' + re.escape(folder) + '$'], folder
        folder = os.path.dirname(folder)
    return ['-LE', '^package$'], 'every test'


def main():
    parser = argparse.ArgumentParser(prog='scripts/mutate', description=__doc__)
    parser.add_argument('what', nargs='*',
                        help='a git range (A..B) or revision, or files; default: since main\'s last merge')
    parser.add_argument('--build', action='append', metavar='DIR',
                        help='a build folder to build and test each fault in; more than one for each '
                             '(default build/native)')
    parser.add_argument('--preset', action='append', metavar='NAME',
                        help='the same for the preset\'s build folder, build/NAME (armhf: the tests under qemu-arm)')
    parser.add_argument('-j', type=int, default=4, help='build jobs and tests at once (default 4)')
    parser.add_argument('-R', dest='regex', help='run the tests that match this, not those of the labels')
    parser.add_argument('--timeout', type=float, default=3,
                        help='a fault\'s tests may take this many times as long as without it (default 3)')
    parser.add_argument('--limit', type=int, default=0, help='at most this many faults (0: all)')
    parser.add_argument('--every', type=int, default=1, help='plant each Nth fault only, for a sample')
    parser.add_argument('--offset', type=int, default=0,
                        help='with --every, start at this fault (0 to N-1), for a sample other than the last')
    parser.add_argument('--list', action='store_true', help='list the faults, plant none')
    parser.add_argument('--match', metavar='REGEX',
                        help='plant only the faults whose "file:line: change" this matches, e.g. a survivor again')
    args = parser.parse_args()
    builds = (args.build or []) + ['build/' + name for name in args.preset or []]
    builds = list(dict.fromkeys(builds or ['build/native']))

    revisions, files = [], []
    for word in args.what:
        (files if os.path.exists(word) else revisions).append(word)
    if not revisions and not files:
        revisions = [default_base()]
    if files and not revisions:
        # Whole files, every line.
        changed = {f: set(range(1, sum(1 for _ in open(f)) + 1)) for f in files if SOURCE.search(f)}
    else:
        changed = changed_lines(revisions, files)

    plan = []
    for path in sorted(changed):
        with open(path) as f:
            lines = f.readlines()
        for number in sorted(changed[path]):
            if number <= len(lines):
                for new, what in faults(lines[number - 1]):
                    plan.append((path, number, new, what))
    if args.match:
        plan = [p for p in plan if re.search(args.match, f'{p[0]}:{p[1]}: {p[3]}')]
    plan = plan[args.offset::max(args.every, 1)]
    if args.limit:
        plan = plan[:args.limit]
    if args.list:
        for path, number, new, what in plan:
            print(f'{path}:{number}: {what}: {new.strip()}')
        return 0
    if not plan:
        print('mutate: no changed line of source to plant a fault on')
        return 0

    for folder in builds:
        if not os.path.exists(os.path.join(folder, 'CTestTestfile.cmake')):
            print(f'mutate: {folder} is not a configured build with tests', file=sys.stderr)
            return 2
    restorer = Restorer(os.path.join(builds[0], 'mutate-backup'))
    for folder in builds:
        Restorer(os.path.join(folder, 'mutate-backup')).recover()
    known = {folder: labels(folder) for folder in builds}
    armhf_of = {folder: armhf_build_of(folder) for folder in builds}
    # SIGTERM and SIGHUP end the run as Ctrl-C does: through the restore.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    env = dict(os.environ, GTEST_FAIL_FAST='1')
    survivors, caught, unbuilt, uncompiled = [], 0, 0, 0
    baseline = {}  # seconds the tests of a selection take without a fault, and those skipped

    def rebuild_all():
        for folder in builds:
            subprocess.run(['cmake', '--build', folder, '-j', str(args.j)], capture_output=True)

    try:
        for folder in builds:
            built, _ = build(folder, args.j)
            if built.returncode != 0:
                print(f'mutate: {folder} does not build as it is:\n{built.stdout[-2000:]}', file=sys.stderr)
                return 2
        for i, (path, number, new, what) in enumerate(plan, 1):
            with open(path) as f:
                lines = f.readlines()
            lines[number - 1] = new
            runs = []  # (build folder, ctest selection, what it covers)
            for folder in builds:
                selection, covered_by = (['-R', args.regex], args.regex) if args.regex \
                    else tests_for(path, known[folder])
                runs.append((folder, selection, covered_by if len(builds) == 1 else f'{folder}: {covered_by}'))
            for folder, selection, covered_by in runs:
                key = (folder, ' '.join(selection))
                if key not in baseline:
                    # The tests must pass without a fault, or every fault
                    # would count as caught.
                    started = time.time()
                    passed, skipped = run_tests(folder, args.j, selection, env, None)
                    if not passed:
                        print(f'mutate: the tests of {covered_by} fail without a fault: fix them first',
                              file=sys.stderr)
                        return 2
                    baseline[key] = (time.time() - started, skipped)
            print(f'[{i}/{len(plan)}] {path}:{number}: {what} ({"; ".join(r[2] for r in runs)})', flush=True)
            restorer.plant(path, ''.join(lines))
            try:
                changed, failed = set(), False
                for folder in builds:
                    built, worked = build(folder, args.j)
                    if built.returncode != 0:
                        failed = True
                        break
                    if worked:
                        changed.add(os.path.realpath(folder))
                if failed:
                    unbuilt += 1
                    print('    does not build')
                    continue
                # A build's tests see the fault when it compiled the file,
                # or when they run the programs of an armhf build that did.
                tested = [r for r in runs
                          if os.path.realpath(r[0]) in changed
                          or (armhf_of[r[0]] in changed and armhf_of[r[0]] != os.path.realpath(r[0]))]
                if not tested:
                    uncompiled += 1
                    print('    not compiled in ' + ', '.join(builds))
                    continue
                started = time.time()
                passed = True
                for folder, selection, _ in tested:
                    seconds, skipped = baseline[(folder, ' '.join(selection))]
                    if not run_tests(folder, args.j, selection, env, max(30, args.timeout * seconds), skipped)[0]:
                        passed = False
                        break
                if passed:
                    survivors.append((path, number, what, new.strip()))
                    print(f'    SURVIVED ({time.time() - started:.0f} s)')
                else:
                    caught += 1
                    print(f'    caught ({time.time() - started:.0f} s)')
            finally:
                restorer.restore()
    except KeyboardInterrupt:
        print('mutate: interrupted; the file is restored', file=sys.stderr)
        restorer.restore()
        rebuild_all()
        return 130
    rebuild_all()
    planted = caught + len(survivors)
    print(f'\nmutate: {planted} faults built and tested, {caught} caught, {len(survivors)} survived'
          f'{f", {unbuilt} did not build" if unbuilt else ""}'
          f'{f", {uncompiled} not compiled in the builds" if uncompiled else ""}')
    for path, number, what, new in survivors:
        print(f'{path}:{number}: {what}: {new}')
    return 1 if survivors else 0


if __name__ == '__main__':
    sys.exit(main())
