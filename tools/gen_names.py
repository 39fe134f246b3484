#!/usr/bin/python3
"""Writes the built-in first-name and last-name lists.

The names are invented: each is assembled from consonant and vowel units
drawn from a SHA-256 counter stream over a fixed seed text, so running this
script always gives the same two files. The lists are frozen once generated:
names derived by the program depend on every word and its position, so never
change the seeds, the units or the length counts.

    /usr/bin/python3 tools/gen_names.py [output-directory]

The default output directory is pkg/shared/wordlists beside this script's
parent directory.
"""

import hashlib
import os
import sys

# Letters per name -> how many names of that length. The totals make the
# stored texts (every name followed by a line feed) exactly 61359 and 74003
# bytes long.
FIRSTNAME_LENGTHS = {5: 3641, 6: 3359, 7: 2000}
LASTNAME_LENGTHS = {6: 2997, 7: 2503, 8: 2000, 9: 1500}
FIRSTNAME_SIZE = 61359
LASTNAME_SIZE = 74003
NAMES_PER_LIST = 9000

# Units with weights (the number of times a unit is listed).
CONSONANTS = (
    "b" * 3 + "c" * 2 + "d" * 4 + "f" * 2 + "g" * 2 + "h" * 2 + "j" + "k" * 3
    + "l" * 5 + "m" * 4 + "n" * 5 + "p" * 2 + "r" * 6 + "s" * 4 + "t" * 4
    + "v" * 2 + "w" + "z"
)
CONSONANT_CLUSTERS = [
    "br", "ch", "cl", "dr", "fr", "gr", "kr", "ll", "nd", "nn", "nt", "ph",
    "rd", "rn", "sh", "st", "th", "tr", "vr", "rk", "ld", "sk",
]
VOWELS = "a" * 5 + "e" * 5 + "i" * 4 + "o" * 4 + "u" * 2 + "y"
VOWEL_PAIRS = ["ai", "au", "ea", "ei", "ia", "ie", "io", "oa", "ou", "ae"]


class Stream:
    """Deterministic byte source: SHA-256(seed || counter) blocks."""

    def __init__(self, seed):
        self.seed = seed.encode("ascii")
        self.counter = 0
        self.buf = b""

    def byte(self):
        if not self.buf:
            block = self.seed + self.counter.to_bytes(8, "big")
            self.buf = hashlib.sha256(block).digest()
            self.counter += 1
        b, self.buf = self.buf[0], self.buf[1:]
        return b

    def below(self, n):
        """Uniform integer in [0, n), n <= 256, by rejection."""
        limit = 256 - 256 % n
        while True:
            b = self.byte()
            if b < limit:
                return b % n

    def pick(self, seq):
        return seq[self.below(len(seq))]


def make_name(rng, length):
    """One pronounceable name of exactly `length` letters: consonant and vowel
    units alternate, a unit is sometimes a two-letter cluster or pair."""
    want_vowel = rng.below(10) < 3  # most names start with a consonant
    parts = []
    used = 0
    while used < length:
        room = length - used
        two = room >= 2 and rng.below(10) < 2
        # A cluster never opens a name and never closes one.
        if want_vowel:
            unit = rng.pick(VOWEL_PAIRS) if two else rng.pick(VOWELS)
        else:
            if two and used > 0 and room > 2:
                unit = rng.pick(CONSONANT_CLUSTERS)
            else:
                unit = rng.pick(CONSONANTS)
        parts.append(unit)
        used += len(unit)
        want_vowel = not want_vowel
    word = "".join(parts)
    return word[0].upper() + word[1:]


def make_list(seed, lengths):
    rng = Stream(seed)
    names = set()
    for length, count in sorted(lengths.items()):
        made = 0
        while made < count:
            name = make_name(rng, length)
            if name not in names:
                names.add(name)
                made += 1
    return sorted(names, key=lambda s: s.encode("ascii"))


def write_list(path, names, size):
    text = "".join(n + "\n" for n in names).encode("ascii")
    assert len(names) == NAMES_PER_LIST, len(names)
    assert len(text) == size, (path, len(text))
    with open(path, "wb") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "pkg", "shared", "wordlists")
    write_list(os.path.join(out, "firstname.txt"),
               make_list("kvx41 firstname list 1", FIRSTNAME_LENGTHS),
               FIRSTNAME_SIZE)
    write_list(os.path.join(out, "lastname.txt"),
               make_list("kvx41 lastname list 1", LASTNAME_LENGTHS),
               LASTNAME_SIZE)


if __name__ == "__main__":
    main()
