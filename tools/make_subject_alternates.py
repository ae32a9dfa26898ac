#!/usr/bin/python3
"""Writes the other words a guess may use for each subject into server/data/subjects.txt.

Each subject's alternates are the synonyms of the WordNet sense that players draw (the commonest noun
sense unless SENSES names another), their irregular plurals from WordNet's exception list, and the
words of EXTRA: spellings and short forms WordNet lacks, and what the starter pack's pictures show.
LEAVE_OUT holds the synonyms a person would not accept. A word that names another subject, or that two
subjects would both claim, is dropped, and the script says so. Only the first word of each line is
read; comments and the order of the lines are kept, so no subject changes its number.

    apt-get install wordnet-base python3-nltk
    /usr/bin/python3 tools/make_subject_alternates.py           # rewrites server/data/subjects.txt
    /usr/bin/python3 tools/make_subject_alternates.py --check   # exit status 1 if the file is not what it writes
"""

import argparse
import functools
import os
import sys
import tempfile
import unicodedata
import warnings

WORDNET = "/usr/share/wordnet"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUBJECTS = os.path.join(ROOT, "server", "data", "subjects.txt")

# WordNet 3.0's lexicographer files in number order. Debian's wordnet-base leaves the lexnames file
# out (its library has the list compiled in); NLTK's reader needs it to read the data files.
LEXNAMES = """adj.all adj.pert adv.all noun.Tops noun.act noun.animal noun.artifact noun.attribute noun.body
noun.cognition noun.communication noun.event noun.feeling noun.food noun.group noun.location noun.motive
noun.object noun.person noun.phenomenon noun.plant noun.possession noun.process noun.quantity
noun.relation noun.shape noun.state noun.substance noun.time verb.body verb.change verb.cognition
verb.communication verb.competition verb.consumption verb.contact verb.creation verb.emotion verb.motion
verb.perception verb.possession verb.social verb.stative verb.weather adj.ppl""".split()

# The sense that is drawn, where the commonest one is something else (a person, a plant, the game,
# the quantity a container holds) or does not list the word itself.
SENSES = {
    "banana": "banana.n.02", "cherry": "cherry.n.03", "pineapple": "pineapple.n.02",
    "watermelon": "watermelon.n.02", "pumpkin": "pumpkin.n.02", "pepper": "pepper.n.04",
    "cucumber": "cucumber.n.02", "cake": "cake.n.03", "chocolate": "chocolate.n.02",
    "popcorn": "popcorn.n.02", "chicken": "chicken.n.02", "tiger": "tiger.n.02", "whale": "whale.n.02",
    "dolphin": "dolphin.n.02", "octopus": "octopus.n.02", "lobster": "lobster.n.02",
    "turtle": "turtle.n.02", "jellyfish": "jellyfish.n.02", "seahorse": "seahorse.n.02",
    "peacock": "peacock.n.02", "palm": "palm.n.03", "volcano": "volcano.n.02", "cloud": "cloud.n.02",
    "castle": "castle.n.02", "church": "church.n.02", "school": "school.n.02", "tram": "streetcar.n.01",
    "scooter": "scooter.n.02", "table": "table.n.02", "toilet": "toilet.n.02", "mug": "mug.n.04",
    "glass": "glass.n.02", "plate": "plate.n.04", "toaster": "toaster.n.02", "microwave": "microwave.n.02",
    "hammer": "hammer.n.02", "saw": "saw.n.02", "wrench": "wrench.n.03", "rake": "rake.n.03",
    "nail": "nail.n.02", "screw": "screw.n.04", "needle": "needle.n.03", "chain": "chain.n.03",
    "battery": "battery.n.02", "stamp": "postage.n.02", "calendar": "calendar.n.03",
    "globe": "globe.n.03", "ruler": "rule.n.12", "trumpet": "cornet.n.01",
    "radio": "radio_receiver.n.01", "television": "television_receiver.n.01", "kite": "kite.n.03",
    "puzzle": "puzzle.n.02", "whistle": "whistle.n.03", "trophy": "trophy.n.02",
    "crown": "crown.n.04", "shield": "shield.n.02", "bow": "bow.n.04", "arrow": "arrow.n.02",
    "glove": "glove.n.02", "belt": "belt.n.02", "ring": "ring.n.08", "mouth": "mouth.n.02",
    "heart": "heart.n.02", "skeleton": "skeletal_system.n.01", "pirate": "pirate.n.02",
    "wizard": "sorcerer.n.01", "witch": "witch.n.02", "alien": "extraterrestrial_being.n.01",
    "zombie": "zombi.n.03", "queen": "queen.n.02", "clown": "clown.n.02", "football": "football.n.02",
    "basketball": "basketball.n.02", "baseball": "baseball.n.02", "fire": "fire.n.03",
    "gold": "gold.n.03", "shell": "shell.n.10", "coral": "coral.n.04", "puddle": "pool.n.06",
    "gear": "gear.n.01", "bolt": "bolt.n.06", "pipe": "pipe.n.02", "hose": "hose.n.03",
    "perfume": "perfume.n.02", "swing": "swing.n.02", "slide": "slide.n.04",
    "carousel": "carousel.n.02", "hydrant": "fireplug.n.01", "present": "present.n.02",
    "ribbon": "ribbon.n.04", "lollipop": "lollipop.n.02", "spiderweb": "spider_web.n.02",
    "ghost": "ghost.n.01", "lighthouse": None, "robot": "automaton.n.02",
}

# Synonyms of the chosen sense that a person would not accept for the picture: too general, another
# thing, slang few know, or only a technical term. Names with capitals (taxa, people, places) are left
# out everywhere.
LEAVE_OUT = {
    "potato": "murphy", "bread": "staff_of_life breadstuff", "donut": "sinker", "candy": "confect",
    "cat": "true_cat", "snake": "ophidian", "deer": "cervid", "giraffe": "camelopard", "pig": "grunter squealer", "goat": "caprine_animal", "lion": "king_of_beasts",
    "koala": "kangaroo_bear native_bear", "panda": "coon_bear", "frog": "toad_frog anuran batrachian salientian",
    "octopus": "devilfish", "owl": "bird_of_Minerva bird_of_night hooter", "eagle": "bird_of_Jove",
    "bat": "chiropteran", "ant": "emmet pismire",
    "dragonfly": "darning_needle devil's_darning_needle sewing_needle snake_feeder snake_doctor mosquito_hawk skeeter_hawk",
    "leaf": "leafage foliage", "forest": "wood", "planet": "major_planet", "bridge": "span",
    "tent": "collapsible_shelter", "fence": "fencing", "car": "machine",
    "bus": "charabanc jitney passenger_vehicle", "submarine": "pigboat", "helicopter": "eggbeater",
    "rocket": "projectile", "sofa": "lounge", "bathtub": "bathing_tub",
    "toilet": "can crapper stool throne", "blanket": "cover", "curtain": "mantle pall",
    "candle": "wax_light", "kettle": "boiler", "newspaper": "paper", "ruler": "rule",
    "drum": "membranophone tympan", "trumpet": "trump", "radio": "receiving_set tuner",
    "computer": "data_processor information_processing_system", "robot": "golem", "trophy": "prize",
    "medal": "decoration laurel_wreath", "sword": "brand steel", "hat": "lid", "ring": "band",
    "purse": "bag", "watch": "ticker", "eye": "oculus optic", "nose": "olfactory_organ",
    "hand": "manus mitt paw", "foot": "human_foot pes", "heart": "pump ticker", "brain": "encephalon",
    "skeleton": "frame systema_skeletale", "bone": "os", "beard": "face_fungus",
    "ghost": "shade wraith", "dragon": "firedrake", "wizard": "necromancer thaumaturge thaumaturgist",
    "vampire": "lamia", "king": "male_monarch", "queen": "queen_regnant female_monarch",
    "clown": "buffoon goof goofball merry_andrew", "gold": "atomic_number_79",
    "anchor": "ground_tackle", "stamp": "postage", "camera": "camerae", "taxi": "hack taxies",
    "cowboy": "puncher cowman cattleman cowherd", "fire": "flaming", "smoke": "fume", "ice": "water_ice",
    "treasure": "hoarded_wealth", "telescope": "scope", "feather": "plumage", "snowflake": "flake",
    "puddle": "pool", "wave": "moving_ridge", "pipe": "pipage piping", "heater": "warmer",
    "perfume": "essence", "seesaw": "tilting_board dandle_board", "carousel": "whirligig",
    "hydrant": "plug", "headphones": "phone", "golf": "golf_game", "tennis": "lawn_tennis",
}

# Spellings and short forms WordNet lacks, other common names, and what the starter pack's pictures
# show (docs/starter-pack.png): a teddy for bear, a jet for airplane, a hurricane lantern for lamp.
# These win over WordNet's words where two subjects would claim one.
EXTRA = {
    "corn": "corncob, corn on the cob", "pepper": "bell pepper, capsicum", "bread": "loaf",
    "cake": "birthday cake, gateau", "cookie": "biscuit", "donut": "doughnut", "candy": "sweet",
    "pizza": "pizza slice", "hamburger": "burger, cheeseburger", "cat": "kitty, kitten, pussycat",
    "dog": "puppy, doggy, doggie, dachshund, sausage dog", "pig": "piggy, piglet, swine", "sheep": "lamb",
    "chicken": "hen, rooster", "rabbit": "bunny", "lion": "lioness", "bear": "teddy bear",
    "camel": "dromedary", "crocodile": "croc", "turtle": "tortoise", "peacock": "peafowl",
    "worm": "earthworm", "flower": "blossom, bloom", "house": "home, cottage",
    "stairs": "staircase, stairway", "truck": "lorry", "bicycle": "bike, pushbike",
    "motorcycle": "motorbike",
    "airplane": "jet, jet plane, jetliner, fighter jet, fighter plane, warplane, aircraft",
    "rocket": "rocket ship, spaceship", "sofa": "settee", "lamp": "lantern, hurricane lamp, oil lamp",
    "clock": "alarm clock", "toilet": "loo", "sink": "washbasin", "kettle": "teakettle",
    "pan": "frying pan", "fridge": "refrigerator", "shovel": "spade", "eraser": "rubber",
    "microphone": "mic", "computer": "pc, monitor, screen, computer screen", "puzzle": "jigsaw, jigsaw puzzle",
    "shirt": "t-shirt, tee shirt", "sweater": "jersey, pullover",
    "watch": "wristwatch", "mouth": "lips", "football": "soccer ball", "fire": "fireball",
    "ice": "ice cube", "diamond": "gem, gemstone, jewel", "treasure": "treasure chest",
    "magnifier": "magnifying glass", "spiderweb": "cobweb, web", "shell": "seashell", "gear": "cog",
    "faucet": "tap", "mailbox": "postbox", "street lamp": "lamppost",
    "hydrant": "fire hydrant", "ferris wheel": "big wheel", "cupcake": "fairy cake", "lollipop": "lolly",
    "telephone": "phone", "mouse": "mice", "cactus": "cacti", "dice": "die", "foot": "feet",
    "tooth": "teeth", "egg": "fried egg", "mountain": "mountain range", "mushroom": "toadstool",
    "sailboat": "yacht", "umbrella": "brolly, parasol", "watermelon": "melon",
}

ARTICLES = ("a", "an", "the")


def fold(text):
    """The form the server's guess judge compares (GuessJudge::normalise): accents and case gone,
    punctuation taken out of each word, a leading article dropped, the words joined."""
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if unicodedata.category(c) != "Mn").casefold()
    words = ["".join(c for c in w if not unicodedata.category(c).startswith("P")) for w in text.split()]
    words = [w for w in words if w]
    if len(words) > 1 and words[0] in ARTICLES:
        words.pop(0)
    return "".join(words)


def regular_plurals(word):
    """The judge's regular English plurals of a folded word (GuessJudge: cat/cats, box/boxes, cherry/
    cherries, leaf/leaves, knife/knives)."""
    if not word:
        return set()
    out = {word + "s"}
    if word.endswith(("s", "x", "z", "ch", "sh", "o")):
        out.add(word + "es")
    if len(word) >= 2 and word[-1] == "y" and word[-2] not in "aeiou":
        out.add(word[:-1] + "ies")
    if word.endswith("f"):
        out.add(word[:-1] + "ves")
    if word.endswith("fe"):
        out.add(word[:-2] + "ves")
    return out


def same_to_judge(a, b):
    """True when the judge takes one folded form for the other (equal, or a regular plural of it)."""
    return a == b or a in regular_plurals(b) or b in regular_plurals(a)


def open_wordnet():
    warnings.filterwarnings("ignore", module="nltk")
    from nltk.corpus.reader.wordnet import WordNetCorpusReader

    if not os.path.isfile(os.path.join(WORDNET, "data.noun")):
        sys.exit("WordNet is missing: apt-get install wordnet-base python3-nltk")
    folder = tempfile.mkdtemp(prefix="wordnet-")
    for name in os.listdir(WORDNET):
        os.symlink(os.path.join(WORDNET, name), os.path.join(folder, name))
    categories = {"noun": 1, "verb": 2, "adj": 3, "adv": 4}
    with open(os.path.join(folder, "lexnames"), "w") as out:
        for number, name in enumerate(LEXNAMES):
            out.write("%02d\t%s\t%d\n" % (number, name, categories[name.split(".")[0]]))
    return WordNetCorpusReader(folder, None)


def drawn_sense(wordnet, word):
    if word in SENSES:
        return wordnet.synset(SENSES[word]) if SENSES[word] else None
    key = fold(word)
    for synset in wordnet.synsets(word.replace(" ", "_"), "n"):
        names = [fold(lemma.name().replace("_", " ")) for lemma in synset.lemmas()]
        # "headphones" is listed as "headphone": a regular plural of a lemma names it too.
        if any(same_to_judge(key, name) for name in names):
            return synset
    return None


@functools.lru_cache(maxsize=None)
def exceptions():
    """WordNet's irregular noun forms: (irregular form, its base forms) pairs."""
    with open(os.path.join(WORDNET, "noun.exc")) as lines:
        return [(line.split()[0], tuple(line.split()[1:])) for line in lines if line.strip()]


def irregular_plurals(word):
    for plural, bases in exceptions():
        if word.replace(" ", "_") in bases and plural.replace("_", " ") != word:
            yield plural.replace("_", " ")


def candidates(wordnet, word):
    """(alternate, from the hand-kept table) pairs for one subject, before other subjects are considered."""
    sense = drawn_sense(wordnet, word)
    left_out = set(LEAVE_OUT.get(word, "").split())
    found = []
    if sense is not None:
        for lemma in sense.lemmas():
            name = lemma.name()
            if name in left_out or any(c.isupper() for c in name):
                continue
            found.append((name.replace("_", " "), False))
    found += [(plural, False) for plural in irregular_plurals(word) if plural not in left_out]
    found += [(extra.strip(), True) for extra in EXTRA.get(word, "").split(",") if extra.strip()]
    return found


def build(wordnet, lines):
    """The alternates of every subject, and the report of what was dropped."""
    words = [line.split("|")[0].strip() for line in lines if line.strip() and not line.startswith("#")]
    for table, name in ((SENSES, "SENSES"), (LEAVE_OUT, "LEAVE_OUT"), (EXTRA, "EXTRA")):
        unknown = sorted(set(table) - set(words))
        if unknown:
            sys.exit("%s names words that are no subjects: %s" % (name, ", ".join(unknown)))
    report = []
    wanted = {}
    for word in words:
        kept = []
        for alternate, by_hand in candidates(wordnet, word):
            key = fold(alternate)
            if same_to_judge(key, fold(word)):
                continue
            same = next((i for i, (_, k, _) in enumerate(kept) if same_to_judge(key, k)), None)
            if same is None:
                kept.append((alternate, key, by_hand))
            elif by_hand:
                # Named in both: the hand-kept table's word wins over another subject's WordNet synonym.
                kept[same] = kept[same][:2] + (True,)
        wanted[word] = kept

    folded_words = {fold(word): word for word in words}
    result = {}
    for word in words:
        result[word] = []
        for alternate, key, by_hand in wanted[word]:
            owner = next((w for k, w in folded_words.items() if w != word and same_to_judge(key, k)), None)
            if owner is not None:
                report.append("%s: dropped %r, which names the subject %r" % (word, alternate, owner))
                continue
            rivals = [w for w in words if w != word
                      and any(same_to_judge(key, k) for _, k, hand in wanted[w] if hand >= by_hand)]
            if rivals:
                report.append("%s: dropped %r, which %s would claim too" % (word, alternate, ", ".join(rivals)))
                continue
            result[word].append(alternate)
    return result, report


def render(lines, alternates):
    out = []
    for line in lines:
        text = line.rstrip("\n")
        if not text.strip() or text.startswith("#"):
            out.append(text)
            continue
        word = text.split("|")[0].strip()
        out.append(" | ".join([word] + alternates[word]))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true", help="only compare the file with what would be written")
    args = parser.parse_args()

    with open(SUBJECTS, encoding="utf-8") as f:
        lines = f.readlines()
    alternates, report = build(open_wordnet(), lines)
    for entry in report:
        print(entry)
    text = render(lines, alternates)
    words = sum(len(a) > 0 for a in alternates.values())
    if args.check:
        with open(SUBJECTS, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("%s is not what the script writes: run it again and review the change" % SUBJECTS)
        print("%s is up to date" % SUBJECTS)
        return
    with open(SUBJECTS, "w", encoding="utf-8") as f:
        f.write(text)
    print("%d of %d subjects have alternates, %d alternates in all; written to %s"
          % (words, len(alternates), sum(map(len, alternates.values())), SUBJECTS))


if __name__ == "__main__":
    main()
