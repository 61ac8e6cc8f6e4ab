#!/usr/bin/env python3
"""Differential test of the numeric formula engine.

An evaluator of the numeric formula language of its own (tokenizer,
precedence parser, tree evaluation, built-in functions and faults), written
from the language's rules and sharing no code with the engine, computes
thousands of generated expressions; the engine computes the same texts
through formula_difftool. Values must agree within a relative tolerance of
1e-9 (or an absolute one of 1e-12 near zero), errors by class and message.

Usage: formulan_diff.py <formula_difftool> [seed] [count]
(formula_diff.py runs this test and the full engine's.)
"""

import json
import math
import random
import subprocess
import sys

REL_TOL = 1e-9
ABS_TOL = 1e-12
MAX_NESTING = 256


class Fault(Exception):
    """An error, as "Class:message"."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def formula_error(message):
    return Fault("FormulaException:" + message)


ILLEGAL = "Illegal character"
UNKNOWN = "Unknown identifier"
RIGHT = '")" expected'
LEFT = '"(" expected'
SYNTAX = "Syntax error"
NOTENOUGH = "Not enough parameters"
NESTING = "Nesting too deep"

INVALID = Fault("EInvalidOp:Недопустимая операция с плавающей точкой")
ZERODIV = Fault("EZeroDivide:Деление на ноль")
OVERFLOW = Fault("EOverflow:Переполнение при вычислении с плавающей точкой")
INTDIV = Fault("EDivByZero:Целочисленное деление на ноль")

MACROS = {"PI": "3.1415926535897932385", "FALSE": "0", "TRUE": "1", "LN": "LOG"}

# name: number of arguments (-1: one or more)
FUNCTIONS = {
    "SIN": 1, "COS": 1, "TAN": 1, "LOG": 1, "LG": 1, "EXP": 1, "SQRT": 1, "INT": 1, "FRAC": 1,
    "ABS": 1, "ATAN": 1, "ASIN": 1, "ACOS": 1, "ASINH": 1, "ACOSH": 1, "ATANH": 1, "COSH": 1,
    "SINH": 1, "TANH": 1, "SIGN": 1, "RND": 0, "MAX": -1, "MIN": -1, "AVG": -1, "STDDEV": -1,
    "STDDEVP": -1, "SUM": -1, "SUMOFSQUARES": -1, "COUNT": -1, "VARIANCE": -1, "VARIANCEP": -1,
    "IFF": 3,
}

LEVEL = {"^": 2, "*": 4, "/": 4, "%": 4, "&": 4, "+": 5, "-": 5, "|": 5,
         "<": 7, "=": 7, ">": 7, "<=": 7, ">=": 7, "<>": 7}

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"
DIGITS = "0123456789"


# ---- language ---------------------------------------------------------------

class Lexer:
    def __init__(self, text):
        self.s = text.split("\0", 1)[0]
        self.i = 0

    def ch(self):
        return self.s[self.i] if self.i < len(self.s) else "\0"

    def take_digits(self):
        while self.ch() in DIGITS and self.ch() != "\0":
            self.i += 1

    def next(self):
        while True:
            while self.ch() in "\t\n\r ":
                self.i += 1
            if self.ch() == "{":
                while self.ch() not in "}\0":
                    self.i += 1
                while self.ch() in "\t\n\r }":
                    self.i += 1
            c = self.ch()
            if c == "\0":
                return ("end",)
            if c in LETTERS:
                start = self.i
                while self.ch() in LETTERS or (self.ch() in DIGITS and self.ch() != "\0"):
                    self.i += 1
                name = self.s[start:self.i].upper()
                if name in MACROS:  # the macro's text is read in its place
                    self.s = self.s[:self.i] + MACROS[name] + self.s[self.i:]
                    continue
                if name in FUNCTIONS:
                    return ("func", name)
                raise formula_error(UNKNOWN)
            if c in DIGITS:
                start = self.i
                self.take_digits()
                if self.ch() == ".":
                    self.i += 1
                    self.take_digits()
                if self.ch() in "eE" and self.ch() != "\0":
                    self.i += 1
                    if self.ch() in "+-" and self.ch() != "\0":
                        self.i += 1
                    self.take_digits()
                return ("num", to_number(self.s[start:self.i]))
            self.i += 1
            if c in "!%&()*+,-/=^|":
                return ("op", c)
            if c in "<>":
                pair = c + self.ch()
                if pair in ("<=", "<>", ">="):
                    self.i += 1
                    return ("op", pair)
                return ("op", c)
            raise formula_error(ILLEGAL)


def to_number(text):
    error = Fault("EConvertError:Значение '%s' не является числом!" % text)
    try:
        value = float(text)
    except ValueError:
        raise error
    mantissa = text.lower().split("e")[0]
    if math.isinf(value) or (value == 0 and mantissa.strip("0.") != ""):
        raise error  # beyond the range of a double either way
    return value


class Parser:
    def __init__(self, text):
        self.lexer = Lexer(text)
        self.tok = None

    def advance(self):
        self.tok = self.lexer.next()

    def parse(self):
        tree = self.full(0)
        if self.tok != ("end",):
            raise formula_error(SYNTAX)
        return tree

    def full(self, nesting):
        if nesting > MAX_NESTING:
            raise formula_error(NESTING)
        return self.expression(8, nesting)

    # Operators binding strictly tighter than `limit`, all left-associative.
    def expression(self, limit, nesting):
        left = self.operand(nesting)
        while self.tok[0] == "op" and self.tok[1] in LEVEL and LEVEL[self.tok[1]] < limit:
            op = self.tok[1]
            right = self.expression(LEVEL[op], nesting)
            left = ("bin", op, left, right)
        return left

    def operand(self, nesting):
        self.advance()
        if self.tok == ("op", "+"):
            self.advance()
        if self.tok in (("op", "-"), ("op", "!")):
            op = self.tok[1]
            # The sign takes what binds tighter than it: a power.
            return ("neg" if op == "-" else "not", self.expression(3, nesting))
        kind = self.tok[0]
        if kind == "num":
            value = self.tok[1]
            self.advance()
            return ("num", value)
        if self.tok == ("op", "("):
            inner = self.full(nesting + 1)
            if self.tok != ("op", ")"):
                raise formula_error(RIGHT)
            self.advance()
            return inner
        if kind == "func":
            return self.call(self.tok[1], nesting)
        raise formula_error(SYNTAX)

    def call(self, name, nesting):
        count = FUNCTIONS[name]
        self.advance()
        if self.tok != ("op", "("):
            raise formula_error(LEFT)
        args = []
        if count == 0:
            self.advance()
        elif count > 0:
            while True:
                args.append(self.full(nesting + 1))
                if self.tok != ("op", ",") and len(args) < count:
                    raise formula_error(NOTENOUGH)
                if self.tok != ("op", ",") or len(args) == count:
                    break
        else:
            args.append(self.full(nesting + 1))
            while self.tok == ("op", ","):
                args.append(self.full(nesting + 1))
        if self.tok != ("op", ")"):
            raise formula_error(RIGHT)
        self.advance()
        return ("call", name, args)


# ---- arithmetic -------------------------------------------------------------

def checked(result, *operands):
    if math.isnan(result) and not any(math.isnan(o) for o in operands):
        raise INVALID
    if math.isinf(result) and all(math.isfinite(o) for o in operands):
        raise OVERFLOW
    return result


def to_int64(value, rounding):
    if not math.isfinite(value):
        raise INVALID
    n = round(value) if rounding else math.trunc(value)  # round(): halves to even
    if not -2 ** 63 <= n < 2 ** 63:
        raise INVALID
    return n


def power(x, y):
    if math.isfinite(y) and y == math.trunc(y) and -2 ** 31 <= y < 2 ** 31:
        n = int(y)
        if abs(n) <= 100000:
            r = 1.0
            for _ in range(abs(n)):
                r *= x
                if math.isinf(r) and math.isfinite(x):
                    raise OVERFLOW
        else:
            try:
                r = math.pow(x, abs(n))
            except OverflowError:
                raise OVERFLOW
        if n < 0:
            if r == 0:
                raise ZERODIV if x == 0 else OVERFLOW
            r = 1 / r
            if math.isinf(r):
                raise OVERFLOW
        return r
    # e to the power y·ln(x)
    if math.isnan(x):
        return x
    if x < 0:
        raise INVALID
    if x == 0:
        raise ZERODIV
    if math.isnan(y):
        return y
    if not (math.isfinite(x) and math.isfinite(y)):
        t = y * math.log(x)
        if math.isnan(t):
            raise INVALID
        return math.exp(t)
    try:
        return math.pow(x, y)
    except OverflowError:
        raise OVERFLOW


def binary(op, a, b):
    if op == "+":
        return checked(a + b, a, b)
    if op == "-":
        return checked(a - b, a, b)
    if op == "*":
        return checked(a * b, a, b)
    if op == "/":
        return 0.0 if b == 0 else checked(a / b, a, b)
    if op == "%":
        dividend, divisor = to_int64(a, False), to_int64(b, False)
        if divisor == 0:
            raise INTDIV
        r = abs(dividend) % abs(divisor)
        return float(-r if dividend < 0 else r)
    if op == "&":
        return float(to_int64(a, True) & to_int64(b, True))
    if op == "|":
        return float(to_int64(a, True) | to_int64(b, True))
    if op == "^":
        return power(a, b)
    return float({"<": a < b, "=": a == b, ">": a > b, "<=": a <= b, ">=": a >= b, "<>": a != b}[op])


def library(fn, x):
    try:
        return checked(fn(x), x)
    except ValueError:
        raise INVALID
    except OverflowError:
        raise OVERFLOW


def logarithm(fn, x):
    if x == 0:
        raise ZERODIV
    if x < 0:
        raise INVALID
    return fn(x)


def frac(x):
    if math.isnan(x):
        return x
    if math.isinf(x):
        raise INVALID
    return x - float(math.trunc(x))


def acosh(x):
    if x == -1:
        raise ZERODIV
    if x < 1:
        raise INVALID
    return math.acosh(x)


def atanh(x):
    if abs(x - 1) <= 1e-12:
        return math.inf
    if abs(x + 1) <= 1e-12:
        return -math.inf
    return library(math.atanh, x)


ONE_ARGUMENT = {
    "SIN": lambda x: library(math.sin, x),
    "COS": lambda x: library(math.cos, x),
    "TAN": lambda x: library(math.tan, x),
    "LOG": lambda x: logarithm(math.log, x),
    "LG": lambda x: logarithm(math.log10, x),
    "EXP": lambda x: library(math.exp, x),
    "SQRT": lambda x: library(math.sqrt, x),
    "INT": lambda x: float(to_int64(x, False)),
    "FRAC": frac,
    "ABS": abs,
    "ATAN": math.atan,
    "ASIN": lambda x: library(math.asin, x),
    "ACOS": lambda x: library(math.acos, x),
    "ASINH": math.asinh,
    "ACOSH": acosh,
    "ATANH": atanh,
    "COSH": lambda x: 1.0 if abs(x) <= 1e-12 else library(math.cosh, x),
    "SINH": lambda x: 0.0 if abs(x) <= 1e-12 else library(math.sinh, x),
    "TANH": lambda x: math.copysign(1.0, x) if abs(x) > 23 else math.tanh(x),
    "SIGN": lambda x: 1.0 if x > 0 else -1.0 if x < 0 else 0.0,
}


def deviations(args):
    """The sum of squared deviations from the mean, by a running mean taken
    from the last argument to the first (Welford's)."""
    mean = 0.0
    m2 = 0.0
    for k, x in enumerate(reversed(args), 1):
        d = checked(x - mean, x, mean)
        mean = checked(mean + d / k, mean, d)
        spread = checked(x - mean, x, mean)
        product = checked(d * spread, d, spread)
        m2 = checked(m2 + product, m2, product)
    return m2


def variance(args):
    m2 = deviations(args)
    if len(args) == 1:
        if math.isnan(m2):
            return m2  # NaN/0 stays quiet
        raise INVALID  # 0/0
    return m2 / (len(args) - 1)


def many(name, args):
    n = len(args)
    if name == "COUNT":
        return float(n)
    if name in ("MAX", "MIN"):
        value = args[-1]
        for a in reversed(args[:-1]):  # from the last argument to the first
            keep = value >= a if name == "MAX" else value <= a
            if not keep:
                value = a
        return value
    if name in ("SUM", "AVG"):
        total = args[-1]
        for a in reversed(args[:-1]):
            total = checked(total + a, total, a)
        return total if name == "SUM" else total / n
    if name == "SUMOFSQUARES":
        total = checked(args[-1] * args[-1], args[-1])
        for a in reversed(args[:-1]):
            square = checked(a * a, a)
            total = checked(total + square, total, square)
        return total
    if name == "VARIANCE":
        return variance(args)
    if name == "STDDEV":
        return math.sqrt(variance(args))
    if name == "VARIANCEP":
        return deviations(args) / n
    if name == "STDDEVP":
        return math.sqrt(deviations(args) / n)
    raise AssertionError(name)


def evaluate(node):
    kind = node[0]
    if kind == "num":
        return node[1]
    if kind == "neg":
        return -evaluate(node[1])
    if kind == "not":
        return 1.0 if evaluate(node[1]) == 0 else 0.0
    if kind == "bin":
        a = evaluate(node[2])
        b = evaluate(node[3])
        return binary(node[1], a, b)
    name, args = node[1], [evaluate(a) for a in node[2]]
    if name in ONE_ARGUMENT:
        return ONE_ARGUMENT[name](args[0])
    if name == "IFF":
        return args[1] if args[0] != 0 else args[2]
    return many(name, args)


def compute(mode, text):
    """("V", value) or ("E", "Class:message")."""
    if mode == "N":
        text = text.replace(",", ".").replace(" ", "")
    try:
        return ("V", evaluate(Parser(text).parse()))
    except Fault as f:
        return ("E", f.text)


# ---- generated expressions ---------------------------------------------------

def number(rng):
    kind = rng.random()
    if kind < 0.45:
        return str(rng.randint(0, 20))
    if kind < 0.75:
        return "%d.%s" % (rng.randint(0, 99), rng.choice(["5", "25", "125", "1", "75", "333"]))
    if kind < 0.8:
        return "%d%s%s%d" % (rng.randint(1, 9), rng.choice("eE"), rng.choice(["", "+", "-"]), rng.randint(0, 12))
    if kind < 0.85:  # up to 18 digits, the point anywhere
        digits = "".join(rng.choice(DIGITS) for _ in range(rng.randint(1, 18)))
        point = rng.randint(1, len(digits))
        return digits[:point] + "." + digits[point:]
    return rng.choice(["0", "1e300", "1e-300", "123456789012", "0.000001", "7.", "2147483647", "4294967296",
                       "9223372036854775807", "1e308", "0.5", "1.5e+2", "1e", "1e400", "1e-400", "3.0000001"])


ONE = [name for name, count in FUNCTIONS.items() if count == 1]
VARIABLE = [name for name, count in FUNCTIONS.items() if count == -1]
BINARY = list(LEVEL) * 2 + ["+", "-", "*", "/"] * 3


def tokens(rng, depth, raw):
    """A token list of an expression that is well-formed more often than not."""
    roll = rng.random()
    if depth <= 0 or roll < 0.3:
        if rng.random() < 0.1:
            return [rng.choice(["PI", "TRUE", "FALSE", "pi", "True"])]
        return [number(rng)]
    if roll < 0.5:
        op = rng.choice(BINARY)
        return tokens(rng, depth - 1, raw) + [op] + tokens(rng, depth - 1, raw)
    if roll < 0.6:
        return [rng.choice(["-", "!", "+", "-", "- -"])] + tokens(rng, depth - 1, raw)
    if roll < 0.7:
        return ["("] + tokens(rng, depth - 1, raw) + [")"]
    name = rng.choice(ONE + VARIABLE + ["IFF", "LN"])
    if rng.random() < 0.3:
        name = name.lower()
    upper = name.upper()
    count = 1 if upper in ONE or upper == "LN" else 3 if upper == "IFF" else rng.randint(1, 5)
    if not raw and upper != "IFF":
        count = 1
    out = [name, "("]
    for k in range(count):
        if k:
            out.append(",")
        out += tokens(rng, depth - 1, raw)
    return out + [")"]


def text_of(rng, toks):
    out = []
    for t in toks:
        sep = rng.random()
        if sep < 0.08:
            out.append(" ")
        elif sep < 0.1:
            out.append(rng.choice(["\t", "\r\n", "{c}", "{ note } ", "\n"]))
        out.append(t)
    return "".join(out)


def mutate(rng, text):
    for _ in range(rng.randint(1, 2)):
        pos = rng.randint(0, len(text))
        action = rng.random()
        if action < 0.4 and text:
            text = text[:pos] + text[pos + 1:]
        else:
            text = text[:pos] + rng.choice("()+-*/^,{}.eE|&!<>=%;' ?x1") + text[pos:]
    return text


def fixed_cases():
    chain = "1" + "+1" * 2000
    return [
        ("N", "(" * 256 + "1" + ")" * 256), ("N", "(" * 257 + "1" + ")" * 257),
        ("N", "ABS(" * 257 + "1" + ")" * 257), ("N", chain), ("R", chain),
        ("N", "1.0000001^2000000000"), ("N", "(-1)^2147483647"), ("N", "0.5^-2147483648"),
        ("N", "2^2147483647"), ("N", "1.01^100000"), ("N", "1.0001^-50000"),
        ("N", "ASINH(-1e8)"), ("N", "ASINH(-1e300)"),
        ("R", "STDDEV(0.7,0.7,0.7,0.7,0.7)"), ("R", "VARIANCE(3.3,3.3,3.3,3.3,3.3,3.3,3.3)"),
        ("R", "STDDEVP(0.001,0.001,0.001,0.001,0.001)"), ("R", "STDDEV(1e200,-1e200)"),
        ("N", "INF"), ("N", "-INF"), ("N", "NAN"), ("N", "ATANH(1)"), ("N", "ATANH(1)-ATANH(1)"),
        ("N", "TRUE.5"), ("N", "1 2"), ("N", "IFF(1,2,3)"), ("R", "IFF(1,2,3)"), ("N", "MAX(1,2)"),
    ]


def generate(seed, count):
    rng = random.Random(seed)
    cases = fixed_cases()
    while len(cases) < count:
        raw = rng.random() < 0.6
        text = text_of(rng, tokens(rng, rng.randint(1, 5), raw))
        if rng.random() < 0.2:
            text = mutate(rng, text)
        cases.append(("R" if raw else "N", text))
    return cases


def same(expected, actual):
    if expected[0] != actual[0]:
        return False
    if expected[0] == "E":
        return expected[1] == actual[1]
    a, b = expected[1], actual[1]
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= REL_TOL * max(abs(a), abs(b)) or abs(a - b) <= ABS_TOL


def main():
    tool = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 28
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    return main_with(tool, seed, count)


def main_with(tool, seed, count):
    sys.setrecursionlimit(100000)
    cases = generate(seed, count)
    feed = "".join(json.dumps([mode, text]) + "\n" for mode, text in cases)
    run = subprocess.run([tool], input=feed.encode(), stdout=subprocess.PIPE, check=True)
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(cases):
        print("formula_difftool answered %d of %d expressions" % (len(lines), len(cases)))
        return 1
    mismatches = 0
    kinds = {"V": 0, "E": 0}
    for (mode, text), line in zip(cases, lines):
        actual = ("V", float(line[2:])) if line.startswith("V ") else ("E", line[2:])
        expected = compute(mode, text)
        kinds[expected[0]] += 1
        if not same(expected, actual):
            mismatches += 1
            if mismatches <= 20:
                print("%s %r: engine %r, reference %r" % (mode, text[:200], actual, expected))
    print("numeric engine: %d expressions (%d values, %d errors), %d mismatches" % (len(cases), kinds["V"], kinds["E"], mismatches))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
