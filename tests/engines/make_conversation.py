#!/usr/bin/python3
"""Builds a two-track call from espeak-ng voices, with its true turn table.

    make_conversation.py OUT_DIR

Writes OUT_DIR/call_mic.wav (the user's own voice), OUT_DIR/call_system.wav
(two remote voices that differ: espeak-ng's American man and a female
variant), both 16 kHz mono and equally long, and OUT_DIR/turns.json: a list of
{"track", "speaker", "start", "end", "text"} with times in seconds, in time
order. Turns last about 2 to 8 seconds with pauses between them; the user
speaks now and then between the remote turns.
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
VOICES = {
    "me": ["-v", "en+m1"],
    "anna": ["-v", "en+f3"],
    "boris": ["-v", "en-us"],
}
SCRIPT = [
    ("boris", "Good morning everyone, thanks for joining the weekly planning call today."),
    ("anna", "Morning. I have the numbers from last quarter ready to share with the team."),
    ("me", "Great, please go ahead."),
    ("anna", "Sales grew by twelve percent, mostly from the new customers in the northern region."),
    ("boris", "That is better than we expected. What about the support tickets?"),
    ("anna", "Tickets went down a little, but response times are still too slow on weekends."),
    ("boris", "Then we should hire one more person for the weekend shift before the summer starts."),
    ("me", "I agree, I can write the job description this week."),
    ("anna", "Thank you. I will send the budget figures to both of you tomorrow morning."),
    ("boris", "Perfect. Next topic is the office move, which is planned for the end of next month."),
    ("anna", "Do we already know where the new meeting rooms will be?"),
    ("boris", "Yes, on the third floor, next to the kitchen and the small library."),
    ("me", "Sounds good to me."),
    ("anna", "One more thing, the printer on our floor has been broken for two weeks now."),
    ("boris", "I will call the service company after this meeting and ask them to come on Friday."),
    ("anna", "Great, that would help a lot. I think that is everything from my side."),
    ("boris", "Wait, before we finish, did anyone hear back from the design agency about the new logo?"),
    ("anna", "They sent three drafts yesterday evening, and I like the second one the most."),
    ("me", "The second one is my favourite too."),
    ("boris", "Good, then let us ask them to prepare it in the final colours for the website."),
    ("anna", "I will write to them today and ask for a date when the files will be ready."),
    ("boris", "Please also ask how much the printed business cards would cost for the whole team."),
    ("anna", "Sure. Should I order the cards right away or wait until the prices are clear?"),
    ("boris", "Wait for the prices, we still have enough old cards for a few weeks."),
    ("me", "That makes sense."),
    ("anna", "By the way, my holiday starts on the twentieth, so I will be away for two weeks."),
    ("boris", "Thanks for telling us. Who will take care of the customer calls while you are away?"),
    ("anna", "Maria agreed to cover for me, and she already knows the most important customers."),
    ("boris", "Excellent. Then I think we really have covered everything for today."),
    ("anna", "Yes, thank you both, and see you next week at the same time."),
    ("boris", "Then let us finish here. Thank you all and have a good week."),
]


def speak(voice, text, folder, index):
    raw = os.path.join(folder, "raw%d.wav" % index)
    resampled = os.path.join(folder, "turn%d.wav" % index)
    subprocess.run(["espeak-ng", *VOICES[voice], "-w", raw, text], check=True)
    subprocess.run(["sox", "-R", raw, "-r", str(RATE), "-c", "1", "-b", "16", resampled], check=True)
    with wave.open(resampled) as f:
        frames = f.readframes(f.getnframes())
    samples = np.frombuffer(frames, dtype=np.int16).astype(np.float32) / 32768.0
    # espeak pads its output with silence; the turn is where the voice is.
    loud = np.nonzero(np.abs(samples) > 0.01)[0]
    return samples[loud[0]:loud[-1] + 1] * 0.8


def write(path, samples):
    data = (np.clip(samples, -1, 1) * 32767).astype(np.int16)
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(data.tobytes())


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(7)
    pieces = []
    with tempfile.TemporaryDirectory() as folder:
        for index, (voice, text) in enumerate(SCRIPT):
            pieces.append((voice, text, speak(voice, text, folder, index)))
    position = 0.5
    placed = []
    for voice, text, samples in pieces:
        start = position
        placed.append((voice, text, start, samples))
        position = start + len(samples) / RATE + rng.uniform(0.6, 1.2)
    total = int((position + 0.5) * RATE)
    mic = np.zeros(total, dtype=np.float32)
    system = np.zeros(total, dtype=np.float32)
    turns = []
    for voice, text, start, samples in placed:
        first = int(round(start * RATE))
        track = mic if voice == "me" else system
        track[first:first + len(samples)] += samples
        turns.append({"track": "mic" if voice == "me" else "system", "speaker": voice,
                      "start": first / RATE, "end": (first + len(samples)) / RATE, "text": text})
    write(os.path.join(out, "call_mic.wav"), mic)
    write(os.path.join(out, "call_system.wav"), system)
    with open(os.path.join(out, "turns.json"), "w") as f:
        json.dump(turns, f, indent=1)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_conversation.py OUT_DIR")
    main(sys.argv[1])
