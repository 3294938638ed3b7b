#!/usr/bin/python3
"""Writes a synthetic Whisper tokenizer into a model folder.

    make_tokenizer.py --vocab-size 51865|51866 OUTDIR

OUTDIR receives tokenizer.json (the byte-level BPE format of the published
checkpoints) and generation_config.json, with the published control-token
layout of the chosen vocabulary size: 51865 for the multilingual models up to
large-v2, 51866 for large-v3 and turbo (one more language, "yue", which
shifts every later id by one, and "<|nospeech|>" instead of "<|nocaptions|>").

The ordinary vocabulary keeps the published size (ids 0..50256): the 256 byte
tokens first, in the byte alphabet's order, then the word pieces the tests
decode, then filler pieces. The pieces the tests rely on sit at fixed ids:
  256 "Ġhello"   257 "Ġworld"   258 " Hello" as "ĠHello"
  259 the first two bytes of U+4F60 (E4 BD); its last byte A0 is a byte token
  260 the first three bytes of U+1F600 (F0 9F 98); its last byte 80 likewise
"""
import argparse
import json
import os

LANGUAGES = (
    "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no "
    "th ur hr bg lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw "
    "gl mr pa si km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl "
    "mg as tt haw ln ha ba jw su"
).split()
assert len(LANGUAGES) == 99

REGULAR_TOKENS = 50257  # ids below end-of-text
TIMESTAMPS = 1501       # <|0.00|> .. <|30.00|>


def byte_alphabet():
    """Byte -> printable character, in the order the vocabulary lists them."""
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1))
                 + list(range(0xAE, 0xFF + 1)))
    order = list(printable)
    chars = list(printable)
    extra = 0
    for b in range(256):
        if b not in printable:
            order.append(b)
            chars.append(256 + extra)
            extra += 1
    return [(b, chr(c)) for b, c in zip(order, chars)]


def to_piece(data, char_of):
    return "".join(char_of[b] for b in data)


def build(vocab_size):
    if vocab_size not in (51865, 51866):
        raise SystemExit("vocab size must be 51865 or 51866")
    v3 = vocab_size == 51866
    languages = LANGUAGES + (["yue"] if v3 else [])

    alphabet = byte_alphabet()
    char_of = dict(alphabet)
    vocab = {}
    for b, ch in alphabet:
        vocab[ch] = len(vocab)
    for piece in (b" hello", b" world", b" Hello", "\u4f60".encode()[:2], "\U0001F600".encode()[:3]):
        vocab[to_piece(piece, char_of)] = len(vocab)
    n = 0
    while len(vocab) < REGULAR_TOKENS:
        vocab[to_piece(b" fill%d" % n, char_of)] = len(vocab)
        n += 1
    merges = ["\u0120 h", "\u0120h e", "\u0120he l", "\u0120hel l", "\u0120hell o"]

    controls = ["<|endoftext|>", "<|startoftranscript|>"]
    controls += ["<|%s|>" % code for code in languages]
    controls += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                 "<|nospeech|>" if v3 else "<|nocaptions|>", "<|notimestamps|>"]
    added = []
    next_id = REGULAR_TOKENS
    for content in controls:
        added.append({"id": next_id, "content": content, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": True})
        next_id += 1
    for i in range(TIMESTAMPS):
        added.append({"id": next_id, "content": "<|%.2f|>" % (i * 0.02), "single_word": False,
                      "lstrip": False, "rstrip": False, "normalized": True, "special": False})
        next_id += 1
    assert next_id == vocab_size, next_id
    ids = {token["content"]: token["id"] for token in added}

    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
                          "use_regex": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<|startoftranscript|>", "type_id": 0}},
                       {"SpecialToken": {"id": "<|notimestamps|>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "<|endoftext|>", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<|startoftranscript|>", "type_id": 0}},
                     {"SpecialToken": {"id": "<|notimestamps|>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "<|endoftext|>", "type_id": 1}}],
            "special_tokens": {
                name: {"id": name, "ids": [ids[name]], "tokens": [name]}
                for name in ("<|startoftranscript|>", "<|notimestamps|>", "<|endoftext|>")
            },
        },
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                    "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None,
                  "continuing_subword_prefix": "", "end_of_word_suffix": "", "fuse_unk": False,
                  "byte_fallback": False, "vocab": vocab, "merges": merges},
    }

    generation = {
        "begin_suppress_tokens": [220, ids["<|endoftext|>"]],
        "bos_token_id": ids["<|endoftext|>"],
        "decoder_start_token_id": ids["<|startoftranscript|>"],
        "eos_token_id": ids["<|endoftext|>"],
        "forced_decoder_ids": [[1, None], [2, ids["<|transcribe|>"]]],
        "is_multilingual": True,
        "lang_to_id": {"<|%s|>" % code: ids["<|%s|>" % code] for code in languages},
        "max_initial_timestamp_index": 50,
        "max_length": 448,
        "no_timestamps_token_id": ids["<|notimestamps|>"],
        "pad_token_id": ids["<|endoftext|>"],
        "prev_sot_token_id": ids["<|startofprev|>"],
        "return_timestamps": False,
        "suppress_tokens": [1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63],
        "task_to_id": {"transcribe": ids["<|transcribe|>"], "translate": ids["<|translate|>"]},
    }
    return tokenizer, generation


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vocab-size", type=int, required=True)
    parser.add_argument("outdir")
    args = parser.parse_args()
    tokenizer, generation = build(args.vocab_size)
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    with open(os.path.join(args.outdir, "generation_config.json"), "w", encoding="utf-8") as f:
        json.dump(generation, f, indent=2)


if __name__ == "__main__":
    main()
