#!/usr/bin/env python3
"""Writes neural/model_layout.inc: the tensors that the loader expects in the
model's weights manifest, in their order, with the values of the small integer
tensors (slices, paddings, permutations) that the computation relies on.

Usage: tools/neural/make_model_layout.py MODEL_DIR [OUT]
MODEL_DIR holds model.json; OUT defaults to neural/model_layout.inc.
"""
import json
import os
import struct
import sys

PREFIX = "StatefulPartitionedCall/model_1/"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    model_dir = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) == 3 else os.path.join(here, "..", "..", "neural", "model_layout.inc")
    with open(os.path.join(model_dir, "model.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    group = manifest["weightsManifest"][0]
    with open(os.path.join(model_dir, group["paths"][0]), "rb") as f:
        shard = f.read()
    lines = [
        "// The weights manifest the loader expects, made by tools/neural/make_model_layout.py",
        "// from the model itself: name (after the common prefix), type, shape, and for",
        "// integer tensors their values.",
    ]
    offset = 0
    for w in group["weights"]:
        name = w["name"]
        assert name.startswith(PREFIX), name
        count = 1
        for d in w["shape"]:
            count *= d
        shape = ", ".join(str(d) for d in w["shape"])
        if w["dtype"] == "int32":
            values = struct.unpack_from("<%di" % count, shard, offset)
            text = ", ".join(str(v) for v in values)
            lines.append('{"%s", TensorType::Int32, %d, {%s}, {%s}},' % (name[len(PREFIX):], len(w["shape"]), shape, text))
        else:
            assert w["dtype"] == "float32", w["dtype"]
            lines.append('{"%s", TensorType::Float32, %d, {%s}, {}},' % (name[len(PREFIX):], len(w["shape"]), shape))
        offset += 4 * count
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d tensors to %s" % (len(group["weights"]), out))


if __name__ == "__main__":
    main()
