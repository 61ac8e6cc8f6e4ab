#!/usr/bin/env python3
"""Differential test of both formula engines.

Runs the numeric engine's differential test (formulan_diff.py), then the
same for the full engine: an evaluator of the full formula language of its
own (tokenizer with doubled characters and textual macros, a precedence
parser to a tree, tree evaluation over numbers and strings, variables,
blocks, conditions, loops, the built-ins without dialogs and clocks),
written from the language's rules and sharing no code with the engine,
computes thousands of generated programs; the engine computes the same
texts through formula_difftool. Numbers must agree within the numeric
test's tolerance, strings exactly, errors by class and message. A program
whose loops run long enough to come near the engine's work budget, or that
matches a mask with a set, is not compared (counted as skipped).

Usage: formula_diff.py <formula_difftool> [seed] [count]
"""

import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import formulan_diff as numeric  # noqa: E402
from formulan_diff import (  # noqa: E402
    Fault, INTDIV, INVALID, OVERFLOW, ZERODIV, checked, formula_error, power, to_int64)

MAX_NESTING = 256
MAX_STRING = 65536
WORK_LIMIT = 200000  # well inside the engine's budget: beyond it a case is skipped

ILLEGAL = "Illegal character"
UNKNOWN = "Unknown identifier"
RIGHT = '")" expected'
LEFT = '"(" expected'
SYNTAX = "Syntax error"
NOTENOUGH = "Not enough parameters"
NESTING = "Nesting too deep"
LENGTH_LIMIT = formula_error("Formula string length limit exceeded")


class Undecided(Exception):
    """The case is not compared."""


MACROS = {
    "FALSE": "0", "TRUE": "1", "DIV": "\\", "MOD": "%", "AND": "&", "OR": "|", "NOT": "!", "BAND": "&&",
    "BOR": "||", "BNOT": "!!", "SHR": "<<", "SHL": ">>", "BEGIN": "BLOCK(", "END": ")", "ENDD": "))",
    "VAR": "DEFINES(", "IF": "CONDITION(", "THEN": ",BLOCK(", "ELSE": "),BLOCK(", "ENDIF": "),0)",
    "WHILE": "LOOP(", "DO": ",BLOCK(", "WEND": "))", "FOR": "SERIES(", "NEXT": "))", "REPEAT": "TILL(BLOCK(",
    "UNTIL": "),", "LN": "LOG", "PROCEDURE": "SUB", "FUNCTION": "SUB",
}
OPERATOR_WORDS = {"XOR": "xor", "BXOR": "bxor", "LIKE": "=="}
CONSTRUCTS = {"CONDITION", "LOOP", "TILL", "SERIES", "RETURN"}
PROGRAM_WORDS = {"GLOBAL", "CONST", "SUB", "FORWARD"}

REQ = object()  # a parameter without default
ONE = ["SIN", "COS", "TAN", "LOG", "LG", "EXP", "SQRT", "INT", "FRAC", "ABS", "ATAN", "ASIN", "ACOS", "ASINH",
       "ACOSH", "ATANH", "COSH", "SINH", "TANH", "SIGN"]
# name: None for a variable count, else the defaults of the parameters
FUNCTIONS = {name: [REQ] for name in ONE}
FUNCTIONS.update({
    "SET": [REQ, REQ], "VAL": [REQ], "DEFINE": [REQ, REQ], "BLOCK": None, "DEFINES": None, "INC": [REQ],
    "DEC": [REQ], "RND": [], "RANDOMIZE": [], "MAX": None, "MIN": None, "AVG": None, "STDDEV": None,
    "STDDEVP": None, "SUM": None, "CONCAT": None, "SUMOFSQUARES": None, "COUNT": None, "VARIANCE": None,
    "VARIANCEP": None, "IFF": [REQ, REQ, 0.0], "CHR": [REQ], "LENGTH": [REQ], "TRIM": [REQ], "TRIMLEFT": [REQ],
    "TRIMRIGHT": [REQ], "UPPERCASE": [REQ], "LOWERCASE": [REQ], "MIDSTR": [REQ, REQ, REQ],
    "LEFTSTR": [REQ, REQ], "RIGHTSTR": [REQ, REQ], "POS": [REQ, REQ], "DATE": [REQ], "NOW": [],
    "DAYOFWEEK": [REQ], "YEAR": [REQ], "MONTH": [REQ], "DAY": [REQ], "HOUR": [REQ], "MINUTE": [REQ],
    "SECOND": [REQ], "MILLISECOND": [REQ], "ISLEAPYEAR": [REQ], "ENCODEDATE": [REQ, REQ, REQ],
    "FORMAT": [REQ, REQ], "FORMATF": [REQ, REQ], "FORMATDATE": ["c", REQ], "ISNUMBER": [REQ], "CODE": [REQ],
    "STRINGOFCHAR": [" ", REQ], "INPUT": ["Input value", "Value:", ""], "MSG": [REQ, "Message", 0.0],
    "EXISTS": [REQ], "TRUNC": [REQ, 0.0], "ROUND": [REQ, 0.0], "HEX": [REQ],
})
# Built-ins this evaluator leaves to the engine's own tests.
NOT_MODELLED = {"RND", "RANDOMIZE", "DATE", "NOW", "FORMAT", "FORMATF", "FORMATDATE", "INPUT", "MSG"}

LEVEL = {"^": 2, "*": 4, "/": 4, "\\": 4, "%": 4, "&": 4, "&&": 4, ">>": 4, "<<": 4,
         "+": 5, "-": 5, "@": 5, "|": 6, "||": 6, "bxor": 6, "xor": 6,
         "<": 7, "=": 7, ">": 7, "<=": 7, ">=": 7, "<>": 7, "==": 7}

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"
DIGITS = "0123456789"
HEXDIGITS = "0123456789ABCDEFabcdef"
DOUBLING = {"+": "++", "-": "--", "&": "&&", "!": "!!", "|": "||"}


def fold(name):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name)


# ---- tokens -------------------------------------------------------------------

class Lexer:
    def __init__(self, text):
        self.s = text.split("\0", 1)[0]
        self.i = 0
        self.expansions = 4 * (len(self.s) + 1) + 1024
        self.back = []  # tokens read ahead, the next one last

    def ch(self, k=0):
        return self.s[self.i + k] if self.i + k < len(self.s) else "\0"

    def skip_line_comments(self):
        while True:
            while self.ch() in "\t\n\r ":
                self.i += 1
            if self.ch() == "/" and self.ch(1) == "/":
                while self.ch() not in "\n\0":
                    self.i += 1
                continue
            return

    def skip(self):
        self.skip_line_comments()
        if self.ch() == "{":
            while self.ch() not in "}\0":
                self.i += 1
            while self.ch() in "\t\n\r }":
                self.i += 1
            self.skip_line_comments()

    def scan(self, name_mode=False):
        """A token as written: (kind, value); no doubling, ";" as itself."""
        while True:
            self.skip()
            c = self.ch()
            if c == "\0":
                return ("end", None)
            if c in "'\"#":
                return ("str", self.string())
            if c in LETTERS:
                start = self.i
                while self.ch() in LETTERS or self.ch() in DIGITS and self.ch() != "\0":
                    self.i += 1
                name = self.s[start:self.i]
                up = fold(name)
                if name_mode:
                    if up in MACROS or up in FUNCTIONS or up in OPERATOR_WORDS or up in CONSTRUCTS \
                            or up in PROGRAM_WORDS or up == "PI":
                        raise formula_error(SYNTAX)
                    return ("name", name)
                if up in OPERATOR_WORDS:
                    return ("op", OPERATOR_WORDS[up])
                if up == "PI":
                    return ("num", math.pi)
                if up in CONSTRUCTS:
                    return ("construct", up)
                if up in PROGRAM_WORDS:
                    raise formula_error(SYNTAX)
                if up in MACROS:
                    if self.expansions == 0:
                        raise formula_error(NESTING)
                    self.expansions -= 1
                    self.s = self.s[:start] + MACROS[up] + self.s[self.i:]
                    self.i = start
                    continue
                if up in FUNCTIONS:
                    return ("func", up)
                raise formula_error(UNKNOWN + " '" + name + "'")
            if c in DIGITS:
                return ("num", self.number())
            self.i += 1
            if c == "$":
                if self.ch() in DIGITS and self.ch() != "\0":
                    start = self.i
                    while self.ch() in HEXDIGITS and self.ch() != "\0":
                        self.i += 1
                    value = int(self.s[start:self.i], 16)
                    if value >= 2 ** 32:
                        raise formula_error(SYNTAX)
                    return ("num", float(value - 2 ** 32 if value >= 2 ** 31 else value))
                return ("op", "$")
            if c in "!%&()*+,-./;[\\]^@|":
                return ("op", c)
            if c == ":":
                if self.ch() != "=":
                    raise formula_error(SYNTAX)
                self.i += 1
                return ("op", ":=")
            if c in "=<>":
                pair = c + self.ch()
                if pair in ("==", "<=", "<>", "<<", ">=", ">>"):
                    self.i += 1
                    return ("op", pair)
                return ("op", c)
            self.i -= 1
            raise formula_error(ILLEGAL + " '" + c + "'")

    def string(self):
        out = []
        while True:
            c = self.ch()
            if c in "'\"" and c != "\0":
                quote = c
                self.i += 1
                part = []
                while True:
                    d = self.ch()
                    if d == "\0":
                        raise formula_error(SYNTAX)
                    self.i += 1
                    if d == quote:
                        # doubled, it stands for itself, but not first in a part
                        if part and self.ch() == quote:
                            self.i += 1
                            part.append(quote)
                            continue
                        break
                    part.append(d)
                out.extend(part)
            elif c == "#":
                self.i += 1
                start = self.i
                while self.ch() in DIGITS and self.ch() != "\0":
                    self.i += 1
                digits = self.s[start:self.i]
                if not digits or int(digits) >= 2 ** 31:
                    raise formula_error(SYNTAX)
                out.append(chr(int(digits) & 0xFFFF))
            else:
                return "".join(out)

    def number(self):
        start = self.i
        while self.ch() in DIGITS and self.ch() != "\0":
            self.i += 1
        if self.ch() == ".":
            self.i += 1
            while self.ch() in DIGITS and self.ch() != "\0":
                self.i += 1
        if self.ch() in "eE" and self.ch() != "\0":
            self.i += 1
            if self.ch() in "+-" and self.ch() != "\0":
                self.i += 1
            while self.ch() in DIGITS and self.ch() != "\0":
                self.i += 1
        text = self.s[start:self.i]
        value = literal(text)
        if value is None:
            raise formula_error(SYNTAX)
        return value

    # tokens with doubled characters joined, ";" as a comma or dropped
    def raw(self):
        return self.back.pop() if self.back else (self.scan(), True)

    def next(self):
        tok, raw = self.raw()
        if not raw:
            return tok
        if tok[0] == "op" and tok[1] in DOUBLING:
            follow, follow_raw = self.raw()
            if follow_raw and follow == tok:
                return ("op", DOUBLING[tok[1]])
            self.back.append((follow, follow_raw))
        elif tok == ("op", ";"):
            follow, follow_raw = self.raw()
            if follow == ("op", ")"):
                return follow
            self.back.append((follow, follow_raw))
            return ("op", ",")
        return tok

    def peek(self):
        tok = self.next()
        self.back.append((tok, False))
        return tok


def literal(text):
    """The double a number literal names, or None."""
    try:
        value = float(text)
    except ValueError:
        return None
    mantissa = text.lower().split("e")[0]
    if math.isinf(value) or (value == 0 and any(c in "123456789" for c in mantissa)):
        return None  # beyond the range of a double either way
    return value


# ---- tree -----------------------------------------------------------------------

class Parser:
    def __init__(self, text):
        self.lex = Lexer(text)

    def parse(self):
        tree, tok = self.step(0)
        if tok != ("end", None):
            raise formula_error(SYNTAX)
        return tree

    def step(self, nesting):
        """An expression and the token after it."""
        if nesting > MAX_NESTING:
            raise formula_error(NESTING)
        return self.expression(8, nesting)

    def expression(self, limit, nesting):
        left, tok = self.operand(nesting)
        while tok[0] == "op" and tok[1] in LEVEL and LEVEL[tok[1]] < limit:
            right, after = self.expression(LEVEL[tok[1]], nesting)
            left = ("bin", tok[1], left, right)
            tok = after
        return left, tok

    def operand(self, nesting):
        tok = self.lex.next()
        if tok == ("op", "+"):
            tok = self.lex.next()
        if tok in (("op", "-"), ("op", "!"), ("op", "!!")):
            inner, after = self.expression(3, nesting)
            return ({"-": "neg", "!": "not", "!!": "bnot"}[tok[1]], inner), after
        kind = tok[0]
        if kind in ("num", "str"):
            return (kind, tok[1]), self.lex.next()
        if tok == ("op", "("):
            inner, after = self.step(nesting + 1)
            if after != ("op", ")"):
                raise formula_error(RIGHT)
            return inner, self.lex.next()
        if kind == "func":
            return self.call(tok[1], nesting), self.lex.next()
        if kind == "construct":
            return self.construct(tok[1], nesting), self.lex.next()
        if tok == ("op", "$"):
            return self.variable(nesting)
        raise formula_error(SYNTAX)

    def open(self):
        if self.lex.next() != ("op", "("):
            raise formula_error(LEFT)

    def call(self, name, nesting):
        params = FUNCTIONS[name]
        if params == []:
            if self.lex.peek() == ("op", "("):
                self.lex.next()
                if self.lex.next() != ("op", ")"):
                    raise formula_error(RIGHT)
            return ("call", name, [])
        self.open()
        args = []
        if params is None:
            while True:
                if self.lex.peek() in (("op", ","), ("op", ")")):
                    raise formula_error(SYNTAX)
                arg, tok = self.step(nesting + 1)
                args.append(arg)
                if tok != ("op", ","):
                    break
            if tok != ("op", ")"):
                raise formula_error(RIGHT)
            return ("call", name, args)
        tok = ("op", "(")
        for k, default in enumerate(params):
            if k > 0 and tok != ("op", ","):
                args.append(self.default(default))
                continue
            if self.lex.peek() in (("op", ","), ("op", ")")):
                tok = self.lex.next()
                args.append(self.default(default))
            else:
                arg, tok = self.step(nesting + 1)
                args.append(arg)
        if tok != ("op", ")"):
            raise formula_error(RIGHT)
        return ("call", name, args)

    @staticmethod
    def default(value):
        if value is REQ:
            raise formula_error(NOTENOUGH)
        return ("num", value) if isinstance(value, float) else ("str", value)

    def args(self, nesting, count):
        """Exactly `count` arguments: a missing comma is too few, anything
        but ")" at the end too many."""
        self.open()
        out = []
        for k in range(count):
            arg, tok = self.step(nesting + 1)
            out.append(arg)
            if k < count - 1 and tok != ("op", ","):
                raise formula_error(NOTENOUGH)
        if tok != ("op", ")"):
            raise formula_error(RIGHT)
        return out

    def construct(self, word, nesting):
        count = {"CONDITION": 3, "LOOP": 2, "TILL": 2, "SERIES": 4, "RETURN": 1}[word]
        return (word.lower(),) + tuple(self.args(nesting, count))

    def variable(self, nesting):
        if self.lex.back:
            raise formula_error(SYNTAX)
        tok = self.lex.scan(name_mode=True)
        if tok[0] in ("name", "str"):
            name = ("str", tok[1])
        elif tok == ("op", "("):
            name, after = self.step(nesting + 1)
            if after != ("op", ")"):
                raise formula_error(RIGHT)
        else:
            raise formula_error(SYNTAX)
        tok = self.lex.next()
        if tok == ("op", "["):
            index, tok = self.step(nesting + 1)
            name = ("bin", "@", name, index)
            while tok == ("op", ","):
                index, tok = self.step(nesting + 1)
                name = ("bin", "@", ("bin", "@", name, ("str", "_")), index)
            if tok != ("op", "]"):
                raise formula_error(SYNTAX)
            tok = self.lex.next()
        if tok == ("op", ":="):
            value, after = self.step(nesting + 1)
            return ("call", "SET", [name, value]), after
        if tok == ("op", "++"):
            return ("call", "INC", [name]), self.lex.next()
        if tok == ("op", "--"):
            return ("call", "DEC", [name]), self.lex.next()
        return ("call", "VAL", [name]), tok


# ---- values -------------------------------------------------------------------------

def number_text(x):
    """The general format with up to 15 digits and "."."""
    if math.isnan(x):
        return "NAN"
    if math.isinf(x):
        return "-INF" if x < 0 else "INF"
    if x == 0:
        return "0"
    mantissa, exponent = ("%.14e" % abs(x)).split("e")
    digits = mantissa.replace(".", "").rstrip("0") or "0"
    e = int(exponent)
    sign = "-" if x < 0 else ""
    if -4 <= e <= 14:
        if e < 0:
            return sign + "0." + "0" * (-e - 1) + digits
        whole = (digits + "0" * (e + 1))[:e + 1]
        rest = digits[e + 1:]
        return sign + whole + ("." + rest if rest else "")
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "E" + ("-" if e < 0 else "") + str(abs(e))


def text_number(s):
    """A string read as a number, or None."""
    t = s.strip(" \t\n\r\v\f")
    up = t.upper()
    if up == "NAN":
        return math.nan
    if up in ("INF", "+INF"):
        return math.inf
    if up == "-INF":
        return -math.inf
    seen_point, seen_e, e_digits, digits = False, False, False, False
    for k, c in enumerate(t):
        if c in DIGITS:
            if seen_e:
                e_digits = True
            else:
                digits = True
        elif c == "." and not seen_point and not seen_e:
            seen_point = True
        elif c in "eE" and digits and not seen_e:
            seen_e = True
        elif c in "+-" and (k == 0 or (seen_e and t[k - 1] in "eE")):
            pass
        else:
            return None
    if not digits or (seen_e and not e_digits):
        return None
    return literal(t)


def as_number(v):
    if isinstance(v, float):
        return v
    n = text_number(v)
    if n is None:
        raise Fault("EConvertError:Значение '%s' не является числом!" % v)
    return n


def as_text(v):
    return number_text(v) if isinstance(v, float) else v


def make_string(s):
    if len(s) > MAX_STRING:
        raise LENGTH_LIMIT
    return s


def clamped_int(v):
    n = to_int64(as_number(v), False)
    return max(-2 ** 31, min(2 ** 31 - 1, n))


def copy(s, index, count):
    if index < 1:
        index = 1
    if count <= 0 or index > len(s):
        return ""
    return s[index - 1:index - 1 + count]


def divide(a, b):
    if b == 0:
        if math.isnan(a):
            return a
        raise INVALID if a == 0 else ZERODIV
    return checked(a / b, a, b)


def int_quotient(a, b):
    x, y = to_int64(a, False), to_int64(b, False)
    if y == 0:
        raise INTDIV
    q = abs(x) // abs(y)
    return float(q if (x < 0) == (y < 0) else -q)


def wrap64(n):
    n &= 2 ** 64 - 1
    return n - 2 ** 64 if n >= 2 ** 63 else n


def mask_match(text, mask):
    if "[" in mask or mask.count("*") > 20:
        raise Undecided()  # sets and star limits are left to the matcher's own tests
    # "*" any run, "?" any one character, anything else itself
    matches = {0}
    for m in mask:
        if m == "*":
            if matches:
                start = min(matches)
                matches = set(range(start, len(text) + 1))
        else:
            matches = {p + 1 for p in matches if p < len(text) and (m == "?" or text[p] == m)}
    return len(text) in matches


def days(year, month, day):
    import datetime
    return float((datetime.date(year, month, day) - datetime.date(1899, 12, 30)).days)


def date_parts(d):
    """The calendar day and the milliseconds into it; the fraction is the
    time of day also before the epoch."""
    if not -693593 <= d < 2958466:
        raise INVALID
    import datetime
    whole = math.trunc(d)
    ms = whole * 86400000 + math.floor(abs(d - whole) * 86400000 + 0.5)
    day = ms // 86400000
    return datetime.date(1899, 12, 30) + datetime.timedelta(days=day), ms - day * 86400000


# ---- evaluation ------------------------------------------------------------------

class Returned(Exception):
    def __init__(self, value):
        super().__init__()
        self.value = value


class Run:
    def __init__(self):
        self.vars = {}
        self.work = 0

    def tick(self, amount=1):
        self.work += amount
        if self.work > WORK_LIMIT:
            raise Undecided()

    def string(self, s):
        self.tick(len(s) // 32)
        return make_string(s)

    def var(self, name):
        key = fold(name)
        if key not in self.vars:
            raise formula_error("Переменная '%s' не объявлена" % name)
        return key

    def evaluate(self, node):
        self.tick()
        kind = node[0]
        if kind == "num":
            return node[1]
        if kind == "str":
            return self.string(node[1])
        if kind == "neg":
            return -as_number(self.evaluate(node[1]))
        if kind == "not":
            return 1.0 if as_number(self.evaluate(node[1])) == 0 else 0.0
        if kind == "bnot":
            return float(~to_int64(as_number(self.evaluate(node[1])), False))
        if kind == "bin":
            a = self.evaluate(node[2])
            b = self.evaluate(node[3])
            return self.binary(node[1], a, b)
        if kind == "condition":
            if as_number(self.evaluate(node[1])) != 0:
                return self.evaluate(node[2])
            return self.evaluate(node[3])
        if kind == "loop":
            count = 0.0
            while as_number(self.evaluate(node[1])) != 0:
                self.evaluate(node[2])
                count += 1
            return count
        if kind == "till":
            count = 0.0
            while True:
                self.evaluate(node[1])
                count += 1
                if as_number(self.evaluate(node[2])) != 0:
                    return count
        if kind == "series":
            self.evaluate(node[1])
            count = 0.0
            while as_number(self.evaluate(node[2])) != 0:
                self.evaluate(node[4])
                count += 1
                self.evaluate(node[3])
            return count
        if kind == "return":
            raise Returned(self.evaluate(node[1]))
        return self.call(node[1], [self.evaluate(a) for a in node[2]])

    def binary(self, op, a, b):
        if op in ("+", "@"):
            x = as_number_or_none(a)
            y = as_number_or_none(b)
            if op == "+" and x is not None and y is not None:
                return checked(x + y, x, y)
            left, right = as_text(a), as_text(b)
            return self.string(make_string(left + right))
        if op in ("<", "=", ">", "<=", ">=", "<>"):
            x = as_number_or_none(a)
            y = as_number_or_none(b)
            if x is None or y is None:
                x, y = as_text(a), as_text(b)
            return float({"<": x < y, "=": x == y, ">": x > y, "<=": x <= y, ">=": x >= y, "<>": x != y}[op])
        if op == "==":
            text, mask = as_text(a), as_text(b)
            self.tick((len(text) + 1) * (len(mask) + 1) // 32)
            return float(mask_match(text, mask))
        if op == "&":
            return (1.0 if as_number(b) != 0 else 0.0) if as_number(a) != 0 else 0.0
        if op == "|":
            return (1.0 if as_number(b) != 0 else 0.0) if as_number(a) == 0 else 1.0
        if op in ("&&", "||", "bxor", "<<", ">>"):
            i = to_int64(as_number(a), False)  # the left side read and truncated first
            j = to_int64(as_number(b), False)
            if op in ("<<", ">>"):
                i &= 2 ** 64 - 1
                return float(wrap64(i << (j & 63) if op == "<<" else i >> (j & 63)))
            return float({"&&": i & j, "||": i | j, "bxor": i ^ j}[op])
        x = as_number(a)
        y = as_number(b)
        if op == "-":
            return checked(x - y, x, y)
        if op == "*":
            return checked(x * y, x, y)
        if op == "/":
            return divide(x, y)
        if op == "\\":
            return int_quotient(x, y)
        if op == "%":
            return numeric.binary("%", x, y)
        if op == "^":
            return power(x, y)
        if op == "xor":
            return float((x == 0) != (y == 0))
        raise AssertionError(op)

    def call(self, name, args):
        if name in numeric.ONE_ARGUMENT:
            return numeric.ONE_ARGUMENT[name](as_number(args[0]))
        if name in ("MAX", "MIN", "AVG", "STDDEV", "STDDEVP", "SUM", "SUMOFSQUARES", "VARIANCE", "VARIANCEP"):
            values = [0.0] * len(args)
            for k in range(len(args) - 1, -1, -1):  # from the last to the first
                values[k] = as_number(args[k])
            return numeric.many(name, values)
        if name == "COUNT":
            return float(sum(1 for a in args if as_text(a) != ""))
        if name == "CONCAT":
            out = ""
            for a in args:
                out = make_string(out + as_text(a))
            return self.string(out)
        if name == "BLOCK":
            return args[-1]
        if name == "DEFINES":
            for a in reversed(args):
                self.define(as_text(a), 0.0)
            return float(len(args))
        if name == "DEFINE":
            self.define(as_text(args[0]), args[1])
            return args[1]
        if name == "SET":
            self.vars[self.var(as_text(args[0]))] = args[1]
            return args[1]
        if name == "VAL":
            return self.vars[self.var(as_text(args[0]))]
        if name in ("INC", "DEC"):
            key = self.var(as_text(args[0]))
            x = as_number(self.vars[key])
            value = checked(x + 1, x) if name == "INC" else checked(x - 1, x)
            self.vars[key] = value
            return value
        if name == "EXISTS":
            return float(fold(as_text(args[0])) in self.vars)
        if name == "IFF":
            return args[1] if as_number(args[0]) != 0 else args[2]
        if name == "CHR":
            code = to_int64(as_number(args[0]), False) & 0xFF
            if code == 0x98:
                raise Undecided()  # no character in the code page
            return bytes([code]).decode("cp1251")
        if name == "LENGTH":
            return float(len(as_text(args[0])))
        if name in ("TRIM", "TRIMLEFT", "TRIMRIGHT"):
            s = as_text(args[0])
            blank = "".join(chr(k) for k in range(33))
            s = {"TRIM": s.strip(blank), "TRIMLEFT": s.lstrip(blank), "TRIMRIGHT": s.rstrip(blank)}[name]
            return self.string(s)
        if name == "UPPERCASE":
            return self.string(as_text(args[0]).upper())
        if name == "LOWERCASE":
            return self.string(as_text(args[0]).lower())
        if name == "MIDSTR":
            s = as_text(args[0])
            start = clamped_int(args[1])
            return self.string(copy(s, start, clamped_int(args[2])))
        if name == "LEFTSTR":
            return self.string(copy(as_text(args[0]), 1, clamped_int(args[1])))
        if name == "RIGHTSTR":
            s = as_text(args[0])
            count = clamped_int(args[1])
            return self.string("" if count <= 0 else s[-count:] if count < len(s) else s)
        if name == "POS":
            sub, s = as_text(args[0]), as_text(args[1])
            self.tick((len(sub) + len(s)) // 32)
            return 0.0 if sub == "" else float(s.find(sub) + 1)
        if name == "CODE":
            s = as_text(args[0])
            return float(ord(s[0])) if s else 0.0
        if name == "STRINGOFCHAR":
            ch = as_text(args[0])
            count = to_int64(as_number(args[1]), False)
            if ch == "" or count <= 0:
                return ""
            if count > MAX_STRING:
                raise LENGTH_LIMIT
            return self.string(ch[0] * count)
        if name == "ISNUMBER":
            return float(as_number_or_none(args[0]) is not None)
        if name == "HEX":
            s = as_text(args[0])
            if s == "" or any(c not in HEXDIGITS for c in s) or int(s, 16) >= 2 ** 64:
                raise Fault("EConvertError:Значение '%s' не является целым числом!" % s)
            return float(wrap64(int(s, 16)))
        if name == "TRUNC":
            x = as_number(args[0])
            p = power(10.0, float(to_int64(as_number(args[1]), False)))
            product = checked(x * p, x, p)
            return divide(float(to_int64(product, False)), p)
        if name == "ROUND":
            x = as_number(args[0])
            p = power(10.0, -float(to_int64(as_number(args[1]), False)))
            q = divide(x, p)
            h = -0.5 if x < 0 else 0.5
            shifted = checked(q + h, q, h)
            whole = float(to_int64(shifted, False))
            return checked(p * whole, p, whole)
        if name == "ISLEAPYEAR":
            y = to_int64(as_number(args[0]), False)
            return float(y % 4 == 0 and (y % 100 != 0 or y % 400 == 0))
        if name == "ENCODEDATE":
            parts = [to_int64(as_number(a), False) for a in args]
            try:
                if not 1 <= parts[0] <= 9999:
                    raise ValueError()
                return days(*parts)
            except (ValueError, OverflowError):
                raise Fault("EConvertError:Недопустимые год, месяц или день даты!")
        if name in ("YEAR", "MONTH", "DAY", "DAYOFWEEK", "HOUR", "MINUTE", "SECOND", "MILLISECOND"):
            date, ms = date_parts(as_number(args[0]))
            return float({"YEAR": date.year, "MONTH": date.month, "DAY": date.day,
                          "DAYOFWEEK": date.isoweekday(), "HOUR": ms // 3600000, "MINUTE": ms // 60000 % 60,
                          "SECOND": ms // 1000 % 60, "MILLISECOND": ms % 1000}[name])
        raise AssertionError(name)

    def define(self, name, value):
        key = fold(name)
        if key in self.vars:
            raise formula_error("Переменная '%s' уже объявлена" % name)
        self.vars[key] = value


def as_number_or_none(v):
    return v if isinstance(v, float) else text_number(v)


def uses_unmodelled(node):
    if isinstance(node, tuple):
        if node[0] == "call" and node[1] in NOT_MODELLED:
            return True
        return any(uses_unmodelled(part) for part in node[1:] if isinstance(part, (tuple, list)))
    if isinstance(node, list):
        return any(uses_unmodelled(part) for part in node)
    return False


def compute(text):
    """("V", number), ("S", text), ("E", "Class:message"), or None to skip."""
    try:
        tree = Parser(text).parse()
        if uses_unmodelled(tree):
            return None
        run = Run()
        try:
            value = run.evaluate(tree)
        except Returned as r:
            value = r.value
        return ("V", value) if isinstance(value, float) else ("S", value)
    except Fault as f:
        return ("E", f.text)
    except Undecided:
        return None


# ---- generated programs ------------------------------------------------------------

SCALARS = ["x", "y", "s", "t"]
COUNTERS = ["i0", "i1", "i2", "i3", "i4", "i5"]


def string_literal(rng):
    kind = rng.random()
    body = "".join(rng.choice("abcXYZ 12.5eж'*?-") for _ in range(rng.randint(0, 5)))
    if kind < 0.6:
        return "'" + body.replace("'", "''") + "'"
    if kind < 0.8:
        return '"' + body.replace('"', '""') + '"'
    return "#%d" % rng.choice([65, 97, 49, 46, 32, 1046, 39]) + ("'" + body.replace("'", "''") + "'" if rng.random() < 0.5 else "")


def atom(rng):
    roll = rng.random()
    if roll < 0.35:
        return numeric.number(rng)
    if roll < 0.6:
        return string_literal(rng)
    if roll < 0.75:
        name = rng.choice(SCALARS)
        return rng.choice(["$" + name, "VAL('%s')" % name, "$'%s'" % name.upper(), "$%s++" % name, "$%s--" % name])
    if roll < 0.8:
        return rng.choice(["PI", "TRUE", "FALSE", "$1F", "$7fffffff", "$0FFFFFFFF"])
    if roll < 0.85:
        return "$a[%d, %d]" % (rng.randint(0, 1), rng.randint(0, 1))
    return rng.choice(["'12'", "'1.5'", "'abc'", "''", "' 7 '", "'NAN'", "'1e400'", "'-2'", "'x'"])


BINARY = list(LEVEL) * 2 + ["+", "@", "=", "<", "-", "*"] * 3
WORD_OPERATORS = {"&": " AND ", "|": " OR ", "\\": " DIV ", "%": " MOD ", "&&": " BAND ", "||": " BOR ",
                  "bxor": " BXOR ", "xor": " XOR ", "==": " LIKE ", "<<": " SHR ", ">>": " SHL "}
CALLS = [("SIN", 1), ("ABS", 1), ("INT", 1), ("SQRT", 1), ("LOG", 1), ("SIGN", 1), ("FRAC", 1),
         ("MAX", -1), ("MIN", -1), ("SUM", -1), ("AVG", -1), ("COUNT", -1), ("CONCAT", -1), ("VARIANCE", -1),
         ("IFF", 3), ("IFF", 2), ("LENGTH", 1), ("TRIM", 1), ("UPPERCASE", 1), ("LOWERCASE", 1), ("MIDSTR", 3),
         ("LEFTSTR", 2), ("RIGHTSTR", 2), ("POS", 2), ("CODE", 1), ("CHR", 1), ("STRINGOFCHAR", 2),
         ("STRINGOFCHAR", -2), ("ISNUMBER", 1), ("HEX", 1), ("TRUNC", 1), ("TRUNC", 2), ("ROUND", 1), ("ROUND", 2),
         ("EXISTS", 1), ("ISLEAPYEAR", 1), ("ENCODEDATE", 3), ("YEAR", 1), ("DAYOFWEEK", 1), ("HOUR", 1),
         ("BLOCK", -1), ("LN", 1), ("TRUNC", 0)]


def expression(rng, depth, loop_depth):
    roll = rng.random()
    if depth <= 0 or roll < 0.25:
        return atom(rng)
    sub = lambda: expression(rng, depth - 1, loop_depth)  # noqa: E731
    if roll < 0.45:
        op = rng.choice(BINARY)
        written = WORD_OPERATORS[op] if op in WORD_OPERATORS and rng.random() < 0.5 else \
            {"bxor": " BXOR ", "xor": " XOR "}.get(op, op)
        return sub() + written + sub()
    if roll < 0.5:
        return rng.choice(["-", "NOT ", "!", "+", "BNOT ", "!!"]) + sub()
    if roll < 0.58:
        return "(" + sub() + ")"
    if roll < 0.72:
        name, count = rng.choice(CALLS)
        if name == "TRUNC" and count == 0:
            return "TRUNC()"
        if count == -2:
            return "%s(, %s)" % (name, sub())
        n = rng.randint(1, 4) if count == -1 else count
        if rng.random() < 0.3:
            name = name.lower()
        return name + "(" + ", ".join(sub() for _ in range(n)) + ")"
    if roll < 0.78:
        target = rng.choice(SCALARS)
        return "$%s := %s" % (target, sub())
    if roll < 0.85:
        if rng.random() < 0.5:
            return "IF %s THEN %s ELSE %s ENDD" % (sub(), sub(), sub())
        if rng.random() < 0.5:
            return "IF %s THEN %s ENDIF" % (sub(), sub())
        return "CONDITION(%s, %s, %s)" % (sub(), sub(), sub())
    if roll < 0.93 and loop_depth < len(COUNTERS):
        i = COUNTERS[loop_depth]
        limit = rng.randint(0, 4)
        body = expression(rng, depth - 1, loop_depth + 1)
        form = rng.random()
        if form < 0.4:
            return "FOR $%s := 0, $%s < %d, $%s++ DO %s NEXT" % (i, i, limit, i, body)
        if form < 0.7:
            return "BEGIN $%s := 0; WHILE $%s < %d DO $%s++; %s WEND END" % (i, i, limit, i, body)
        return "BEGIN $%s := 0; REPEAT %s; $%s++ UNTIL $%s >= %d END END" % (i, body, i, i, limit)
    if roll < 0.97:
        return "BEGIN " + "; ".join(sub() for _ in range(rng.randint(1, 3))) + rng.choice(["", ";"]) + " END"
    return "RETURN(%s)" % sub()


PRELUDE = ("BEGIN DEFINE('x', 3); DEFINE('y', -2.5); DEFINE('s', 'ab'); DEFINE('t', '12'); "
           "DEFINE('a0_0', 'p'); DEFINE('a0_1', 7); DEFINE('a1_0', ''); DEFINE('a1_1', 0.5); "
           "VAR " + ", ".join("'%s'" % c for c in COUNTERS) + " END; ")


def text_of(rng, text):
    out = []
    for piece in text.split(" "):
        out.append(piece)
        sep = rng.random()
        out.append(" " if sep < 0.9 else rng.choice(["\t", "\r\n", " {c} ", "\n", " // note\n"]))
    return "".join(out).rstrip()


def mutate(rng, text):
    for _ in range(rng.randint(1, 2)):
        pos = rng.randint(0, len(text))
        if rng.random() < 0.4 and text:
            text = text[:pos] + text[pos + 1:]
        else:
            text = text[:pos] + rng.choice("()+-*/^,;{}'\"#$[].eE|&!<>=:@%\\ ?x1") + text[pos:]
    return text


def fixed_cases():
    deep = "(" * 256 + "1" + ")" * 256
    return [
        "'It''s'", "'a'#65\"b\"", "#13#10", "$1F", "$FF", "1 - -1", "1 + +1", "1-(-1)", "NOT 0", "NOT NOT 5",
        "1 SHR 2", "8 SHL 2", "IF 1 THEN 'a' ENDIF", "IF 0 THEN 'a' ENDIF", "IF 0 THEN 'a' ELSE 'b' ENDD",
        "IF 0 THEN 'a' ELSE 'b' ENDIF", "BEGIN DEFINE('i', 0); WHILE $i < 3 DO $i++ WEND; $i END",
        "BEGIN 1; 2; END", "2 = 2 AND 3 = 3", "(2 = 2) AND (3 = 3)", "{a}{b}1", "'12' + 1", "'a' + 1", "1 @ 2",
        "'' + 1", "'12' = 12", "'abc' = 'ABC'", "'a' < 'b'", "'B' < 'a'", "'x' - 1", "0 & 'x'", "1 & 'x'",
        "7 DIV 2", "-7 DIV 2", "-7 MOD 2", "5 DIV 0", "5/0", "1 << 64", "-1 >> 60", "'abc' == 'a*'",
        "'abc' == 'A*'", "ABC", "1 ? 2", "SET('x', 1)", "BEGIN DEFINE('x', 1); DEFINE('x', 2) END",
        "CONCAT('a', 1, 2.5)", "COUNT('a', '', 0)", "TRUNC(2.567, 2)", "ROUND(2.5)", "ROUND(-2.5)",
        "ROUND(2.567, 2)", "TRUNC(-2.7)", "IFF(0, 'yes')", "IFF(1, 'yes')", "MIDSTR('abcdef', 2, 3)",
        "LEFTSTR('abc', 5)", "RIGHTSTR('abcdef', 2)", "POS('c', 'abc')", "POS('C', 'abc')", "HEX('ff')",
        "ISNUMBER('1.5')", "ISNUMBER('1,5')", "ENCODEDATE(2024, 2, 30)", "ISLEAPYEAR(1900)", "ISLEAPYEAR(2000)",
        "BLOCK(DEFINE('a', 5), INC('a'), VAL('a'))", "BLOCK(DEFINE('a', 5), EXISTS('a'))", "DEFINES('p', 'q')",
        "TRUNC()", "TRUNC(1, 2, 3)", deep, "(" + deep + ")", "1" + "+1" * 2000, "WHILE 1 DO 0 WEND",
        "STRINGOFCHAR('x', 70000)", "-9223372036854775808 DIV -1", "DAYOFWEEK(45356)", "YEAR(-1.5)",
    ]


def generate(seed, count):
    rng = random.Random(seed)
    cases = fixed_cases()
    while len(cases) < count:
        text = text_of(rng, expression(rng, rng.randint(1, 5), 0))
        if rng.random() < 0.2:
            text = mutate(rng, text)
        if rng.random() < 0.8:
            text = PRELUDE + text + " END"
        cases.append(text)
    return cases


def same(expected, actual):
    if expected[0] != actual[0]:
        return False
    if expected[0] == "V":
        return numeric.same(expected, actual)
    return expected[1] == actual[1]


def run_full(tool, seed, count):
    sys.setrecursionlimit(200000)
    cases = generate(seed, count)
    feed = "".join(json.dumps(["F", text]) + "\n" for text in cases)
    run = subprocess.run([tool], input=feed.encode(), stdout=subprocess.PIPE, check=True)
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(cases):
        print("formula_difftool answered %d of %d programs" % (len(lines), len(cases)))
        return 1
    mismatches = 0
    kinds = {"V": 0, "S": 0, "E": 0, "skipped": 0}
    for text, line in zip(cases, lines):
        tag, rest = line[0], line[2:]
        actual = (tag, float(rest)) if tag == "V" else (tag, json.loads(rest)[0])
        expected = compute(text)
        if expected is None:
            kinds["skipped"] += 1
            continue
        kinds[expected[0]] += 1
        if not same(expected, actual):
            mismatches += 1
            if mismatches <= 20:
                print("F %r: engine %r, reference %r" % (text[:300], actual, expected))
    print("full engine: %d programs (%d numbers, %d strings, %d errors, %d skipped), %d mismatches"
          % (len(cases), kinds["V"], kinds["S"], kinds["E"], kinds["skipped"], mismatches))
    return 1 if mismatches else 0


def main():
    tool = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 29
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    failed = numeric.main_with(tool, 28, 6000)
    failed |= run_full(tool, seed, count)
    return failed


if __name__ == "__main__":
    sys.exit(main())
