#!/usr/bin/env python3
"""Drives quillmere.exe under wine in a pseudo-terminal, the way a person at a console would.

Usage: scripts/e2e-windows.py [--wine WINE] [--check path/to/quillmere-check.exe] path/to/quillmere.exe

wine's console host reads the terminal and turns its key sequences into console input records, so
the arrow keys reach ReadConsoleInputW as virtual-key codes. Ctrl+C is the exception: wine leaves it
to the terminal, which raises SIGINT in its foreground process group, and wine makes a console
control event of that. The pseudo-terminal is therefore made wine's controlling terminal.

The caller provides the wine environment (WINEPREFIX, WINEDEBUG and a running wineserver).
"""

import argparse
import csv
import fcntl
import hashlib
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

STEP_TIMEOUT = 60.0  # wine's first start in a prefix is slow
STATUS_CONTROL_C_EXIT = 0xC000013A

# Terminal control sequences, which wine's console host uses freely to paint the screen.
CONTROL = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[=>78]|\x1b\][^\x07]*\x07")

UP, DOWN, ENTER, ESCAPE, CTRL_C, CTRL_Z = b"\x1b[A", b"\x1b[B", b"\r", b"\x1b", b"\x03", b"\x1a"

FATAL_STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "

# Counts typed at the console, whatever its code page: read as UTF-8 and trimmed of Unicode white
# space; a Ctrl+Z before Enter ends the input, with or without digits before it. Each: a name, the
# keys before Enter, the wallets made, or else the fatal message.
TYPED_COUNTS = [
    ("a letter outside ASCII", "ä".encode(), None,
     'Invalid number: parseInteger: parsing "ä": invalid syntax'),
    ("7 and a no-break space", "7\u00a0".encode(), 7, None),
    ("full-width digits", "１２".encode(), None,
     'Invalid number: parseInteger: parsing "１２": invalid syntax'),
    ("12 and Ctrl+Z", b"12" + CTRL_Z, None, "Failed to read input: EOF"),
]


class Failure(Exception):
    pass


# ---- Recovery phrases -----------------------------------------------------------------------------

# A passphrase outside ASCII ("Ünïcödé ﬁ パスワード", its first letter decomposed) and the development
# phrase's first accounts with it; then the phrase's first accounts on Ledger Live's path. Computed
# once with ethers 6, as the Linux tests' are.
PASSPHRASE = "U\u0308n\u00efc\u00f6d\u00e9 \ufb01 \u30d1\u30b9\u30ef\u30fc\u30c9"
PASSPHRASE_ACCOUNTS = ["0x14a01d82e7ebEA7160c020f8d1f61d0e5480a882",
                       "0x5b804D3b4799FC5e8029cB14D4A9ceaf557CD008"]
LEDGER_LIVE_ACCOUNTS = ["0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266",
                        "0x8C8d35429F74ec245F8Ef2f4Fd1e551cFF97d650"]

# Hardhat's and Anvil's development phrase and its first accounts, as published, which the Linux
# tests expect of `create --mnemonic` too.
DEVELOPMENT_PHRASE = "test test test test test test test test test test test junk"
DEVELOPMENT_ACCOUNTS = [
    ("0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266",
     "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"),
    ("0x70997970C51812dc3A010C7d01b50e0d17dc79C8",
     "59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d"),
    ("0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC",
     "5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a"),
]


def english_words():
    """BIP-39's English list, as the program embeds it (src/keys/bip39_english.cpp)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "keys", "bip39_english.cpp")
    with open(path, encoding="utf-8") as file:
        words = re.findall(r'^\s*"([a-z]+)\\n";?$', file.read(), re.M)
    if len(words) != 2048:
        raise Failure(f"src/keys/bip39_english.cpp holds {len(words)} words, not 2048")
    return words


def check_phrase_text(text, count):
    """One line of `count` words of the list, single spaces, a line feed; its checksum holds."""
    if not text.endswith("\n") or text.count("\n") != 1 or "  " in text or text.startswith(" "):
        raise Failure(f"the phrase file is not one line of words and single spaces ({len(text)} bytes)")
    words = text.split()
    if len(words) != count:
        raise Failure(f"the phrase file holds {len(words)} words, not {count}")
    wordlist = english_words()
    if any(word not in wordlist for word in words):
        raise Failure("the phrase file holds a word that is not in the English list")
    bits = "".join(format(wordlist.index(word), "011b") for word in words)
    entropy_bits = count * 32 // 3
    entropy = int(bits[:entropy_bits], 2).to_bytes(entropy_bits // 8, "big")
    expected = format(hashlib.sha256(entropy).digest()[0], "08b")[:count // 3]
    if bits[entropy_bits:] != expected:
        raise Failure("the phrase's checksum does not hold")
    return words


# ---- The wallets' own check: does each address belong to the key beside it? ----------------------

def _keccak_f(lanes):
    def rotate(value, shift):
        return ((value >> (64 - shift % 64)) + (value << shift % 64)) % (1 << 64)

    r = 1
    for _ in range(24):
        c = [lanes[x][0] ^ lanes[x][1] ^ lanes[x][2] ^ lanes[x][3] ^ lanes[x][4] for x in range(5)]
        d = [c[(x + 4) % 5] ^ rotate(c[(x + 1) % 5], 1) for x in range(5)]
        lanes = [[lanes[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        x, y = 1, 0
        current = lanes[x][y]
        for t in range(24):
            x, y = y, (2 * x + 3 * y) % 5
            current, lanes[x][y] = lanes[x][y], rotate(current, (t + 1) * (t + 2) // 2)
        for y in range(5):
            row = [lanes[x][y] for x in range(5)]
            for x in range(5):
                lanes[x][y] = row[x] ^ ((~row[(x + 1) % 5]) & row[(x + 2) % 5])
        for j in range(7):
            r = ((r << 1) ^ ((r >> 7) * 0x71)) % 256
            if r & 2:
                lanes[0][0] ^= 1 << ((1 << j) - 1)
    return lanes


def keccak256(data):
    """Keccak-256 with the original padding, as Ethereum uses it (not SHA3-256)."""
    rate = 136
    padded = bytearray(data) + b"\x01"
    padded += b"\x00" * (-len(padded) % rate)
    padded[-1] |= 0x80
    lanes = [[0] * 5 for _ in range(5)]
    for offset in range(0, len(padded), rate):
        block = padded[offset:offset + rate]
        for i in range(rate // 8):
            lanes[i % 5][i // 5] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        lanes = _keccak_f(lanes)
    return b"".join(lanes[i % 5][i // 5].to_bytes(8, "little") for i in range(4))


P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def _add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        slope = 3 * a[0] * a[0] * pow(2 * a[1], -1, P) % P
    else:
        slope = (b[1] - a[1]) * pow(b[0] - a[0], -1, P) % P
    x = (slope * slope - a[0] - b[0]) % P
    return x, (slope * (a[0] - x) - a[1]) % P


def public_point(secret):
    result, addend = None, G
    while secret:
        if secret & 1:
            result = _add(result, addend)
        addend = _add(addend, addend)
        secret >>= 1
    return result


def eip55(account_hex):
    digest = keccak256(account_hex.encode()).hex()
    return "".join(c.upper() if int(digest[i], 16) >= 8 else c for i, c in enumerate(account_hex))


def address_of(private_key_hex):
    x, y = public_point(int(private_key_hex, 16))
    account = keccak256(x.to_bytes(32, "big") + y.to_bytes(32, "big"))[-20:]
    return "0x" + eip55(account.hex())


def check_wallet_files(directory, count):
    """The two files hold `count` lines each, line feeds only, each address derived from its key."""
    texts = {}
    for name in ("addresses.txt", "privateKeys.txt"):
        with open(os.path.join(directory, name), "rb") as file:
            texts[name] = file.read()
        if b"\r" in texts[name]:
            raise Failure(f"{name} holds a carriage return: {texts[name]!r}")
    addresses = texts["addresses.txt"].decode().split("\n")
    keys = texts["privateKeys.txt"].decode().split("\n")
    if len(addresses) != count or len(keys) != count:
        raise Failure(f"expected {count} lines in each file, got {texts!r}")
    for address, key in zip(addresses, keys):
        if not re.fullmatch(r"0x[0-9a-fA-F]{40}", address):
            raise Failure(f"not an address: {address!r}")
        if not re.fullmatch(r"[0-9a-f]{64}", key):
            raise Failure(f"not a private key: {key!r}")
        if address_of(key) != address:
            raise Failure(f"{address} is not the EIP-55 address of its key (that is {address_of(key)})")
    return texts


# ---- A console program in a pseudo-terminal ---------------------------------------------------------

class Console:
    def __init__(self, wine, program, cwd):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        # A Windows console has no stop key: there Ctrl+Z is a character. The terminal's own stop
        # character would instead stop wine (and throw away the line typed so far), so it is off.
        mode = termios.tcgetattr(slave)
        mode[6][termios.VSUSP] = b"\0"
        termios.tcsetattr(slave, termios.TCSANOW, mode)

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        environment = dict(os.environ, TERM="xterm")
        self.process = subprocess.Popen([wine, program], stdin=slave, stdout=slave, stderr=slave,
                                        cwd=cwd, env=environment, close_fds=True,
                                        preexec_fn=become_session_leader)
        os.close(slave)
        self.master = master
        self.output = b""
        self.mark = 0  # what expect() has matched so far

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the last program holding the terminal is gone
            data = b""
        self.output += data
        return bool(data)

    def _text(self):
        """The output since the mark without control sequences, and where each character was."""
        raw = self.output[self.mark:]
        pieces, where, at = [], [], 0
        for control in CONTROL.finditer(raw):
            pieces.append(raw[at:control.start()])
            where.extend(range(at, control.start()))
            at = control.end()
        pieces.append(raw[at:])
        where.extend(range(at, len(raw)))
        return b"".join(pieces), where

    def screen(self):
        return self._text()[0].decode("utf-8", "replace")

    def expect(self, pattern, what):
        """Waits for `pattern` in the output after the previous match, and moves past it."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            text, where = self._text()
            found = re.search(pattern.encode(), text)
            if found:
                self.mark += where[found.end() - 1] + 1
                return
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}; the console shows:\n{self.screen()}")
            if not self._read(0.2) and self.process.poll() is not None:
                raise Failure(f"the program ended (status {self.process.returncode}) before "
                              f"{what}; the console shows:\n{self.screen()}")

    def send(self, keys):
        os.write(self.master, keys)

    def wait(self):
        deadline = time.monotonic() + STEP_TIMEOUT
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                raise Failure(f"the program did not end; the console shows:\n{self.screen()}")
            self._read(0.2)
        return self.process.returncode

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        os.close(self.master)


def highlighted(entry):
    return rf"> *{entry}"


def expect_menu(console, selected):
    """The menu's three entries, `selected` highlighted, in the next paint of the screen."""
    for entry in ("Create Wallets", "Contact Us", "Exit"):
        pattern = highlighted(entry) if entry == selected else rf"(?<!>) +{entry}"
        console.expect(pattern, f"the menu entry {entry}" + (" highlighted" if entry == selected else ""))


# ---- Scenarios ------------------------------------------------------------------------------------

def run(wine, program, cwd, scenario):
    console = Console(wine, program, cwd)
    try:
        return scenario(console)
    finally:
        console.close()


def create_and_escape(console):
    console.expect(r"Quillmere", "the banner")
    expect_menu(console, "Create Wallets")
    console.send(DOWN)
    expect_menu(console, "Contact Us")
    console.send(UP)
    expect_menu(console, "Create Wallets")
    console.send(ENTER)
    console.expect(r"Enter the number of wallets to create:", "the count prompt")
    console.send(b"3\r")
    console.expect(r"Wallets created successfully", "the success message")
    console.expect(r"Press any key to return to the menu", "the return prompt")
    console.send(b"q")
    expect_menu(console, "Create Wallets")
    console.send(ESCAPE)
    return console.wait()


def create_again(console):
    console.expect(highlighted("Create Wallets"), "the menu")
    console.send(ENTER)
    console.expect(r"Enter the number of wallets to create:", "the count prompt")
    console.send(b"2\r")
    console.expect(r"Press any key to return to the menu", "the return prompt")
    console.send(b" ")
    console.expect(highlighted("Create Wallets"), "the menu again")
    console.send(DOWN + DOWN)
    console.expect(highlighted("Exit"), "Down twice to reach Exit")
    console.send(ENTER)
    console.expect(r"Exiting", "the farewell")
    return console.wait()


def interrupt_batch(console):
    console.expect(highlighted("Create Wallets"), "the menu")
    console.send(ENTER)
    console.expect(r"Enter the number of wallets to create:", "the count prompt")
    console.send(b"100000000\r")
    console.expect(r"wallets/s", "the progress line of a long batch")
    console.send(CTRL_C)
    return console.wait()


def type_count(keys, wallets, message):
    """Create Wallets with `keys` typed at the prompt: `wallets` made, or the fatal `message`."""
    def scenario(console):
        console.expect(highlighted("Create Wallets"), "the menu")
        console.send(ENTER)
        console.expect(r"Enter the number of wallets to create:", "the count prompt")
        console.send(keys + ENTER)
        if message is not None:
            console.expect(FATAL_STAMP + re.escape(message), f"the message {message!r}")
            return console.wait()
        console.expect(r"Wallets created successfully", "the success message")
        console.expect(r"Press any key to return to the menu", "the return prompt")
        console.send(b"q")
        expect_menu(console, "Create Wallets")
        console.send(ESCAPE)
        return console.wait()
    return scenario


def run_check(wine, check, cwd):
    """quillmere-check.exe beside the program, started from `cwd`: its status and its output."""
    done = subprocess.run([wine, check], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=STEP_TIMEOUT * 5)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def run_command_line(wine, program, arguments, cwd, given=None):
    """The program as a script starts it, with arguments: no console, input from the null device
    (or `given`, bytes, through a pipe), both outputs on pipes. Gives its status and its two
    outputs."""
    # The arguments' bytes reach the program as UTF-8 whatever the machine's locale.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    feed = {"stdin": subprocess.DEVNULL} if given is None else {"input": given}
    done = subprocess.run([wine, program, *arguments], cwd=cwd, env=environment,
                          capture_output=True, timeout=STEP_TIMEOUT * 5, **feed)
    # wine's own diagnostics share the program's standard error; the program never says "wine: ".
    err = "".join(line for line in done.stderr.decode("utf-8", "replace").splitlines(True)
                  if not line.startswith("wine: "))
    return done.returncode, done.stdout.decode("utf-8", "replace"), err


def readme_usage():
    """The usage text as docs/USING.md shows it, which --help must print word for word."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "USING.md"),
              encoding="utf-8") as file:
        readme = file.read()
    found = re.search(r"`quillmere --help` prints:\n\n```\n(.*?)```\n", readme, re.S)
    if not found:
        raise Failure("docs/USING.md shows no usage text")
    return found.group(1)


def windows_drive_c():
    """The directory that is drive C: for wine's programs."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    return os.path.join(prefix, "drive_c")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", default=shutil.which("wine") or "wine")
    parser.add_argument("--check", help="quillmere-check.exe, to check a batch made through the menu")
    parser.add_argument("program")
    arguments = parser.parse_args()

    if keccak256(b"").hex() != "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470":
        raise SystemExit("the script's own Keccak-256 is wrong")

    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillmere-e2e-") as scratch:
        # The files go beside the executable, the backups into the working directory: two places.
        home = os.path.join(scratch, "program")
        work = os.path.join(scratch, "work")
        os.mkdir(home)
        os.mkdir(work)
        program = os.path.join(home, "quillmere.exe")
        shutil.copy(arguments.program, program)

        def step(name, body):
            nonlocal failures
            started = time.monotonic()
            try:
                body()
                print(f"[  PASSED  ] {name} ({time.monotonic() - started:.1f} s)")
            except Failure as failure:
                failures += 1
                print(f"[  FAILED  ] {name}\n{failure}")

        state = {}

        def first_batch():
            status = run(arguments.wine, program, work, create_and_escape)
            if status != 0:
                raise Failure(f"Escape ended the program with status {status}, not 0")
            state["first"] = check_wallet_files(home, 3)
            if os.listdir(work):
                raise Failure(f"a first batch left files in the working directory: {os.listdir(work)}")

        def second_batch():
            if "first" not in state:
                raise Failure("not run: it needs the first batch's files")
            status = run(arguments.wine, program, work, create_again)
            if status != 0:
                raise Failure(f"Exit ended the program with status {status}, not 0")
            check_wallet_files(home, 2)
            for name, old in state["first"].items():
                with open(os.path.join(work, name + "-backup.txt"), "rb") as file:
                    backup = file.read()
                if backup != old + b"\n":
                    raise Failure(f"the backup of {name} is {backup!r}, not its old content")
            state["second"] = {name: open(os.path.join(home, name), "rb").read()
                               for name in ("addresses.txt", "privateKeys.txt")}

        def interrupted_batch():
            status = run(arguments.wine, program, work, interrupt_batch)
            # wine passes on the low byte of the Windows exit code.
            if status != STATUS_CONTROL_C_EXIT & 0xFF:
                raise Failure(f"Ctrl+C ended the program with status {status}, "
                              f"not {STATUS_CONTROL_C_EXIT & 0xFF} (STATUS_CONTROL_C_EXIT)")
            left = sorted(set(os.listdir(home)) - {"quillmere.exe", "addresses.txt",
                                                   "privateKeys.txt"})
            if left:
                raise Failure(f"the interrupted batch left {left} beside the program")
            for name, old in state.get("second", {}).items():
                with open(os.path.join(home, name), "rb") as file:
                    if file.read() != old:
                        raise Failure(f"the interrupted batch changed {name}")

        def checked_batch():
            # A fresh pair of directories, so that the backups hold only this batch's forerunner.
            home_checked = os.path.join(scratch, "checked")
            work_checked = os.path.join(scratch, "checked-work")
            os.mkdir(home_checked)
            os.mkdir(work_checked)
            program_checked = os.path.join(home_checked, "quillmere.exe")
            check = os.path.join(home_checked, "quillmere-check.exe")
            shutil.copy(arguments.program, program_checked)
            shutil.copy(arguments.check, check)
            for count, backups in (("10000", "backups: none"),
                                   ("2", "backups: 1 batch, 10000 wallets, every address matches its key")):
                status = run(arguments.wine, program_checked, work_checked,
                             type_count(count.encode(), int(count), None))
                if status != 0:
                    raise Failure(f"the batch of {count} ended with status {status}, not 0")
                status, out, err = run_check(arguments.wine, check, work_checked)
                expected = (f"addresses.txt / privateKeys.txt: {count} wallets, every address "
                            f"matches its key\r?\n{backups}\r?\n")
                if status != 0 or not re.fullmatch(expected, out):
                    raise Failure(f"quillmere-check after a batch of {count}: status {status}, "
                                  f"output {out!r}, errors {err!r}")
            # A damaged pair: one address of another wallet.
            with open(os.path.join(home_checked, "addresses.txt"), "r+b") as file:
                lines = file.read().split(b"\n")
                lines[0], lines[1] = lines[1], lines[0]
                file.seek(0)
                file.write(b"\n".join(lines))
            status, out, err = run_check(arguments.wine, check, work_checked)
            if status != 1 or "addresses.txt line 1: does not belong to the private key on line 1" not in out:
                raise Failure(f"quillmere-check of a damaged pair: status {status}, output {out!r}")

        step("menu, Create Wallets with 3, Escape", first_batch)
        step("a second batch replaces the files and backs up the old ones", second_batch)
        step("Ctrl+C during a batch removes its temporary files", interrupted_batch)
        if arguments.check:
            step("a batch of 10,000 through the menu passes quillmere-check.exe", checked_batch)

        def typed_count(index, keys, wallets, message):
            directory = os.path.join(scratch, f"count-{index}")
            os.mkdir(directory)
            copy = shutil.copy(arguments.program, os.path.join(directory, "quillmere.exe"))
            status = run(arguments.wine, copy, directory, type_count(keys, wallets, message))
            expected = 1 if message is not None else 0
            if status != expected:
                raise Failure(f"the program ended with status {status}, not {expected}")
            if wallets is not None:
                check_wallet_files(directory, wallets)
            elif sorted(os.listdir(directory)) != ["quillmere.exe"]:
                raise Failure(f"a refused count left files: {sorted(os.listdir(directory))}")

        for index, (name, keys, wallets, message) in enumerate(TYPED_COUNTS):
            step(f"the count {name}", lambda case=(index, keys, wallets, message): typed_count(*case))

        # ---- The command line ----
        line_home = os.path.join(scratch, "line")
        line_work = os.path.join(scratch, "line-work")
        # On drive C:, as a Windows user names it, in a directory whose name is not ASCII and has a
        # space: the arguments are read as UTF-8.
        drive_c = tempfile.TemporaryDirectory(prefix="quillmere-e2e-", dir=windows_drive_c())
        vault = os.path.join(drive_c.name, "wallets ä €")
        vault_windows = "C:\\" + os.path.relpath(vault, windows_drive_c()).replace("/", "\\")
        for directory in (line_home, line_work, vault):
            os.mkdir(directory)
        line_program = shutil.copy(arguments.program, os.path.join(line_home, "quillmere.exe"))
        if arguments.check:
            shutil.copy(arguments.check, os.path.join(line_home, "quillmere-check.exe"))

        def command_line(*words, given=None):
            return run_command_line(arguments.wine, line_program, list(words), line_work, given)

        def first_line_only(*words):
            """The program with its standard output a pipe whose reader closes it after the first
            line, as `| head -1` does: its status, that line and its standard error."""
            listing = subprocess.Popen([arguments.wine, line_program, *words], cwd=line_work,
                                       env=dict(os.environ, LC_ALL="C.UTF-8"),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            first = listing.stdout.readline().decode()
            listing.stdout.close()
            err = "".join(line for line in listing.stderr.read().decode("utf-8", "replace")
                          .splitlines(True) if not line.startswith("wine: "))
            return listing.wait(timeout=STEP_TIMEOUT * 5), first, err

        def nothing_beside(what):
            left = sorted(set(os.listdir(line_home)) - {"quillmere.exe", "quillmere-check.exe"})
            if left or os.listdir(line_work):
                raise Failure(f"{what} left {left} beside the program and "
                              f"{os.listdir(line_work)} in the working directory")

        def help_and_version():
            usage = readme_usage()
            for option in ("--help", "-h"):
                status, out, err = command_line(option)
                if (status, out, err) != (0, usage, ""):
                    raise Failure(f"{option}: status {status}, output {out!r}, errors {err!r}")
            status, out, err = command_line("--version")
            if status != 0 or not re.fullmatch(r"quillmere \d+\.\d+\.\d+ \(libsecp256k1 [0-9.]+\)\n", out) \
                    or err:
                raise Failure(f"--version: status {status}, output {out!r}, errors {err!r}")
            nothing_beside("--help")

        def create_in_a_directory():
            where = vault_windows
            first = None
            for count in (3, 2):
                status, out, err = command_line("create", str(count), "--dir", where)
                expected = f"{count} wallets stored in {where}: addresses.txt, privateKeys.txt\n"
                if (status, out, err) != (0, expected, ""):
                    raise Failure(f"create {count} --dir {where}: status {status}, output {out!r}, "
                                  f"errors {err!r}")
                texts = check_wallet_files(vault, count)
                if first is None:
                    first = texts
            for name, old in first.items():
                with open(os.path.join(vault, name + "-backup.txt"), "rb") as file:
                    if file.read() != old + b"\n":
                        raise Failure(f"the backup of {name} in {where} is not the first batch")
            nothing_beside("create --dir")
            if arguments.check:
                ours = command_line("check", where)
                theirs = run_command_line(arguments.wine, os.path.join(line_home, "quillmere-check.exe"),
                                          [where], line_work)
                if ours != theirs or ours[0] != 0:
                    raise Failure(f"check {where} gave {ours!r}, quillmere-check.exe {theirs!r}")

        def usage_error():
            before = {name: open(os.path.join(vault, name), "rb").read() for name in os.listdir(vault)}
            status, out, err = command_line("create", "-4", "--dir", vault_windows)
            expected = ('quillmere: COUNT must be a whole number from 0 to 2147483647 in digits only, '
                        'not "-4"\nRun "quillmere --help" for usage.\n')
            if (status, out, err) != (2, "", expected):
                raise Failure(f"create -4: status {status}, output {out!r}, errors {err!r}")
            after = {name: open(os.path.join(vault, name), "rb").read() for name in os.listdir(vault)}
            if after != before:
                raise Failure("a usage error changed the wallet directory")
            nothing_beside("a usage error")

        def vanity_batch():
            # Found by the walk and the Keccak the processor allows, proven by the checker.
            where = vault_windows + "\\vanity"
            os.mkdir(os.path.join(vault, "vanity"))
            status, out, err = command_line("create", "5", "--prefix", "0a", "--suffix", "b",
                                            "--dir", where)
            expected = (re.escape(f"5 wallets matching 0x0a...b stored in {where}: addresses.txt, "
                                  "privateKeys.txt (") + r"[0-9,]+ addresses tried, [^)]* a second\)\r?\n")
            if status != 0 or not re.fullmatch(expected, out) or err:
                raise Failure(f"create 5 --prefix 0a --suffix b: status {status}, output {out!r}, "
                              f"errors {err!r}")
            texts = check_wallet_files(os.path.join(vault, "vanity"), 5)
            for address in texts["addresses.txt"].split(b"\n"):
                if not address.lower().startswith(b"0x0a") or not address.lower().endswith(b"b"):
                    raise Failure(f"the vanity address {address!r} does not match 0x0a...b")

        def contract_vanity_batch():
            # The contract's address at a nonce, with its second Keccak in the lanes of the first;
            # the deploy lines name the stored wallets, in order, before the success line.
            where = vault_windows + "\\contract"
            os.mkdir(os.path.join(vault, "contract"))
            status, out, err = command_line("create", "3", "--nonce", "1", "--pattern", "..a",
                                            "--dir", where)
            lines = out.replace("\r\n", "\n").split("\n")
            deploy = r"(0x[0-9a-fA-F]{40}) deploys 0x[0-9a-fA-F]{2}[aA][0-9a-fA-F]{37} at nonce 1"
            expected = (re.escape(f"3 wallets whose contract at nonce 1 matches 0x..a stored in {where}: "
                                  "addresses.txt, privateKeys.txt (") +
                        r"[0-9,]+ addresses tried, [^)]* a second\)")
            if status != 0 or err or len(lines) != 5 or lines[4] != "" or \
                    not re.fullmatch(expected, lines[3]) or \
                    not all(re.fullmatch(deploy, line) for line in lines[:3]):
                raise Failure(f"create 3 --nonce 1 --pattern ..a: status {status}, output {out!r}, "
                              f"errors {err!r}")
            texts = check_wallet_files(os.path.join(vault, "contract"), 3)
            if texts["addresses.txt"].decode().split("\n") != [line[:42] for line in lines[:3]]:
                raise Failure(f"the deploy lines {lines[:3]!r} do not name the stored wallets")

        def phrase_commands():
            phrase_dir = os.path.join(drive_c.name, "phrases ä")
            phrase_dir_windows = vault_windows.rsplit("\\", 1)[0] + "\\phrases ä"
            os.mkdir(phrase_dir)
            for options, count, name in (((), 24, "fresh 24.txt"), (("--words", "12"), 12, "fresh 12.txt")):
                where = phrase_dir_windows + "\\" + name
                status, out, err = command_line("new-mnemonic", where, *options)
                # Where, how many words, and the first account's address.
                expected = (re.escape(f"{count}-word recovery phrase written to {where}\n") +
                            re.escape("Its first account (m/44'/60'/0'/0/0): ") +
                            "0x[0-9a-fA-F]{40}\r?\n")
                if status != 0 or not re.fullmatch(expected, out) or err:
                    raise Failure(f"new-mnemonic {where}: status {status}, output {out!r}, errors {err!r}")
                with open(os.path.join(phrase_dir, name), "rb") as file:
                    check_phrase_text(file.read().decode(), count)
            # An existing file is left as it was.
            kept = os.path.join(phrase_dir, "fresh 24.txt")
            with open(kept, "rb") as file:
                before = file.read()
            where = phrase_dir_windows + "\\fresh 24.txt"
            status, out, err = command_line("new-mnemonic", where)
            with open(kept, "rb") as file:
                after = file.read()
            # Exactly the fatal line, so that nothing of the phrase can be in what it says.
            message = (f"Failed to write the recovery phrase: {where} already exists, and is left "
                       f"as it is; name a file that is not there yet")
            if status != 1 or out or not re.fullmatch(FATAL_STAMP + re.escape(message) + r"\r?\n", err) \
                    or after != before:
                raise Failure(f"new-mnemonic over an existing file: status {status}, output {out!r}, "
                              f"errors {err!r}, file {'unchanged' if after == before else 'CHANGED'}")

            # The development phrase: the same accounts as on Linux, line for line.
            with open(os.path.join(phrase_dir, "dev.txt"), "w", encoding="ascii") as file:
                file.write(DEVELOPMENT_PHRASE + "\n")
            dev = phrase_dir_windows + "\\dev.txt"
            wallets = os.path.join(drive_c.name, "phrase wallets")
            wallets_windows = vault_windows.rsplit("\\", 1)[0] + "\\phrase wallets"
            os.mkdir(wallets)
            status, out, err = command_line("create", "3", "--mnemonic", dev, "--dir", wallets_windows)
            expected = (f"3 wallets (accounts 0 to 2 of the recovery phrase in {dev}) stored in "
                        f"{wallets_windows}: addresses.txt, privateKeys.txt\n")
            if (status, out, err) != (0, expected, ""):
                raise Failure(f"create 3 --mnemonic: status {status}, output {out!r}, errors {err!r}")
            texts = check_wallet_files(wallets, 3)
            if texts["addresses.txt"].decode() != "\n".join(a for a, _ in DEVELOPMENT_ACCOUNTS) or \
                    texts["privateKeys.txt"].decode() != "\n".join(k for _, k in DEVELOPMENT_ACCOUNTS):
                raise Failure(f"create --mnemonic stored other accounts than Linux does: {texts!r}")
            status, out, err = command_line("check", wallets_windows, "--mnemonic", dev)
            expected = ("addresses.txt / privateKeys.txt: 3 wallets, every address matches its key, "
                        "accounts 0 to 2 of the recovery phrase\nbackups: none\n")
            if (status, out.replace("\r\n", "\n"), err) != (0, expected, ""):
                raise Failure(f"check --mnemonic: status {status}, output {out!r}, errors {err!r}")
            for text in (out, err):
                if "junk" in text or any(k[:16] in text for _, k in DEVELOPMENT_ACCOUNTS):
                    raise Failure("a word of the phrase or a key shows in the output")

            # The phrase from a pipe, a passphrase (its first letter decomposed, so that only its
            # NFKD form gives these accounts) and another wallet's path: the same lines as on Linux
            # (phrase_commands_test and phrase_wallets_test, whose values ethers gave).
            with open(os.path.join(phrase_dir, "pass.txt"), "wb") as file:
                file.write(PASSPHRASE.encode() + b"\r\n")
            passphrase_file = phrase_dir_windows + "\\pass.txt"
            for arguments, given, lines in (
                    (("addresses", "3", "--mnemonic", "-"), DEVELOPMENT_PHRASE.encode() + b"\r\n",
                     [a for a, _ in DEVELOPMENT_ACCOUNTS]),
                    (("addresses", "2", "--mnemonic", dev, "--passphrase-file", passphrase_file), None,
                     PASSPHRASE_ACCOUNTS),
                    (("addresses", "2", "--mnemonic", "-", "--path", "ledger-live"),
                     DEVELOPMENT_PHRASE.encode(), LEDGER_LIVE_ACCOUNTS)):
                status, out, err = command_line(*arguments, given=given)
                if (status, out.replace("\r\n", "\n"), err) != (0, "".join(f"{a}\n" for a in lines), ""):
                    raise Failure(f"{' '.join(arguments)}: status {status}, output {out!r}, errors {err!r}")
            # A reader that stops after the first line (`| head -1`) ends the list quietly, status 0.
            status, first, err = first_line_only("addresses", "20000", "--mnemonic", dev)
            if (status, first.rstrip("\r\n"), err) != (0, DEVELOPMENT_ACCOUNTS[0][0], ""):
                raise Failure(f"addresses into a pipe closed after one line: status {status}, first "
                              f"line {first!r}, errors {err!r}")
            # The phrase itself as an argument is refused, and never shown.
            status, out, err = command_line("create", "1", "--mnemonic", DEVELOPMENT_PHRASE)
            if status != 2 or out or "reads as a recovery phrase" not in err or "test test" in err:
                raise Failure(f"the phrase as an argument: status {status}, output {out!r}, errors {err!r}")
            nothing_beside("the phrase commands")

        def export_forms():
            # The pair of 2 and the backups of 3 that create_in_a_directory left in the vault.
            exports = os.path.join(drive_c.name, "exports ä")
            exports_windows = vault_windows.rsplit("\\", 1)[0] + "\\exports ä"
            os.mkdir(exports)

            def lines_of(name):
                with open(os.path.join(vault, name), "rb") as file:
                    return [line for line in file.read().decode().split("\n") if line]

            pair = list(zip(lines_of("addresses.txt"), lines_of("privateKeys.txt")))
            backups = list(zip(lines_of("addresses.txt-backup.txt"), lines_of("privateKeys.txt-backup.txt")))
            every = [(a, k, "pair") for a, k in pair] + [(a, k, "backup") for a, k in backups]
            for form, with_backups in (("json", False), ("json", True), ("csv", False), ("csv", True),
                                       ("paper", True)):
                name = f"{form}{'-all' if with_backups else ''}.{'html' if form == 'paper' else form}"
                target = exports_windows + "\\" + name
                words = ["export", vault_windows, f"--{form}", target] + (["--backups"] if with_backups else [])
                status, out, err = command_line(*words)
                wallets = every if with_backups else [(a, k, "pair") for a, k in pair]
                expected = f"exported {len(wallets)} wallets to {target} ({form})\n"
                if (status, out.replace("\r\n", "\n"), err) != (0, expected, ""):
                    raise Failure(f"{' '.join(words)}: status {status}, output {out!r}, errors {err!r}")
                with open(os.path.join(exports, name), "rb") as file:
                    data = file.read()
                if form == "json":
                    got = [(o["address"], o["private_key"], o.get("source", "pair")) for o in json.loads(data)]
                    if got != [(a, "0x" + k, s) for a, k, s in wallets] or not data.endswith(b"\n"):
                        raise Failure(f"the JSON export reads back as {got!r}")
                elif form == "csv":
                    # Text as Windows writes it: every line ends in CR LF, the last included.
                    if not data.endswith(b"\r\n") or data.count(b"\r\n") != len(wallets) + 1 or \
                            data.replace(b"\r\n", b"").count(b"\n"):
                        raise Failure(f"the CSV export's line endings are not CR LF: {data[:200]!r}")
                    rows = list(csv.reader(io.StringIO(data.decode(), newline="")))
                    header = ["address", "private_key"] + (["source"] if with_backups else [])
                    want = [header] + [[a, "0x" + k] + ([s] if with_backups else []) for a, k, s in wallets]
                    if rows != want:
                        raise Failure(f"the CSV export reads back as {rows!r}")
                else:
                    page = data.decode()
                    if "<script" in page or "href" in page or any(
                            f">{a}<" not in page or f">{k}<" not in page for a, k, _ in wallets):
                        raise Failure("the paper export lacks a wallet, or reaches outside itself")
            # A name already there is left as it was, and standard output is never written to.
            kept = os.path.join(exports, "json.json")
            with open(kept, "rb") as file:
                before = file.read()
            status, out, err = command_line("export", vault_windows, "--json", exports_windows + "\\json.json")
            with open(kept, "rb") as file:
                after = file.read()
            if status != 1 or out or "already exists" not in err or after != before:
                raise Failure(f"export over an existing file: status {status}, output {out!r}, errors {err!r}")
            status, out, err = command_line("export", vault_windows, "--csv", "-")
            if status != 2 or out or "never to standard output" not in err:
                raise Failure(f"export to -: status {status}, output {out!r}, errors {err!r}")
            # address: a key from a pipe and from a file gives its address; one as an argument is
            # refused unseen.
            address, key = pair[0]
            status, out, err = command_line("address", given=("0x" + key + "\r\n").encode())
            if (status, out.replace("\r\n", "\n"), err) != (0, address + "\n", ""):
                raise Failure(f"address from a pipe: status {status}, output {out!r}, errors {err!r}")
            with open(os.path.join(exports, "key.txt"), "w", encoding="ascii") as file:
                file.write(key + "\n")
            status, out, err = command_line("address", "--key-file", exports_windows + "\\key.txt")
            if (status, out.replace("\r\n", "\n"), err) != (0, address + "\n", ""):
                raise Failure(f"address --key-file: status {status}, output {out!r}, errors {err!r}")
            status, out, err = command_line("address", key)
            if status != 2 or out or key[:16] in err or "reads as a private key" not in err:
                raise Failure(f"a key as an argument: status {status}, output {out!r}, errors {err!r}")
            nothing_beside("export and address")

        step("command line: --help and --version", help_and_version)
        step("command line: create COUNT --dir on a Windows path, twice", create_in_a_directory)
        step("command line: a usage error writes nothing", usage_error)
        step("command line: a vanity batch, prefix and suffix", vanity_batch)
        step("command line: export to JSON, CSV and paper, and address", export_forms)
        step("command line: a contract-vanity batch, --nonce and --pattern", contract_vanity_batch)
        step("command line: new-mnemonic, and create and check --mnemonic with the development "
             "phrase", phrase_commands)
        drive_c.cleanup()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
