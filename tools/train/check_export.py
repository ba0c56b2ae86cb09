#!/usr/bin/python3
"""Reads a model folder into the PyTorch module and exports it unchanged:
the files written must be byte for byte the ones read.

  /usr/bin/python3 tools/train/check_export.py MODEL_DIR SCRATCH_DIR"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bp_model  # noqa: E402


def main():
    source, scratch = Path(sys.argv[1]), Path(sys.argv[2])
    bp_model.BasicPitchNet(source).export(scratch)
    for name in ("model.json", "group1-shard1of1.bin"):
        if (source / name).read_bytes() != (scratch / name).read_bytes():
            print(f"export differs from the source: {name}")
            return 1
    print("export of unchanged weights: byte-identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
