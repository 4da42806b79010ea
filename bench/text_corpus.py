# Writes COUNT files of 1 MB of text into DIR: words of a fixed vocabulary
# in Zipf-like frequencies from a seeded generator, so every machine gets
# the same files (and the first N files of a larger set are those of a
# smaller one).
#   python3 bench/text_corpus.py DIR COUNT
import random
import sys

folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261214)
syllables = ["ka", "ri", "to", "ne", "sa", "lo", "mi", "du", "ve", "pa", "in", "or", "el", "us", "an"]
words = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(6000)})
weights = [1.0 / (i + 1) for i in range(len(words))]
width = max(2, len(str(count - 1)))
for n in range(count):
    out, size = [], 0
    while size < 1 << 20:
        line = " ".join(rng.choices(words, weights, k=rng.randint(6, 16))).capitalize() + ".\n"
        out.append(line)
        size += len(line)
    with open(f"{folder}/part{n:0{width}d}.txt", "w") as f:
        f.write("".join(out)[: 1 << 20])
