"""Dictation-like English sentences over a fixed 512-word vocabulary, from a small grammar.

Same seed, same sentences. Texts are cased and punctuated as a dictation would type them;
`normalise` gives the lower-case word sequence that word error rates are counted on.
"""

import random
import re

NAMES = """Anna Ben Clara David Emma Frank Grace Henry Julia Kevin Laura Mark Nina Oliver Paul Rachel Sam
Tom Victor Wendy Lisa Peter Sarah Mike""".split()

NOUNS = """report meeting email letter message file document budget plan project team office client
customer manager doctor teacher student friend family mother father sister brother child children
house car train bus ticket flight hotel room kitchen garden door window table chair computer phone
screen camera picture photo book page paper list note idea question answer problem reason result
price order invoice payment account bank card money week month year day morning afternoon evening
night weekend holiday birthday party dinner lunch breakfast coffee tea water milk bread cheese fruit
apple soup pizza shop store market street city town village country road bridge river lake beach
park school class lesson course exam test job work task change update version system program data
number address name time date hour minute music song movie game story news weather rain snow sun
wind dog cat bird horse key bag box bottle glass cup shirt shoe coat hat people group company
department contract schedule deadline agenda presentation slide chart request feedback
desk printer folder window service support package delivery airport station library hospital
restaurant museum office doctor nurse driver kitchen corner pocket
wallet umbrella jacket sweater garage island engine""".split()

VERBS = """send call write read check bring take make give find keep need want like love help ask tell
show start finish open close buy sell pay book cancel move change fix clean cook eat drink watch
visit meet remember forget print share review approve sign update plan order pick leave wait carry
explain discuss prepare organise follow try""".split()

ADJECTIVES = """new old good bad big small long short early late quick slow easy hard important
urgent final first last next other same different great nice happy busy free ready open closed
red blue green white black warm cold hot cheap expensive young quiet loud simple clear full empty
short""".split()

ADVERBS = """today tomorrow yesterday tonight now later soon again always never often sometimes
really very also just only still already maybe please""".split()

NUMBERS = """one two three four five six seven eight nine ten eleven twelve twenty thirty fifty
hundred""".split()

DAYS = """Monday Tuesday Wednesday Thursday Friday Saturday Sunday""".split()
MONTHS = """January February March April May June July August September October November December""".split()

FUNCTION = """the a an this that these those my your our his her their its to of in on at for with
from about before after during until by and but or so because if when while than then there here
it i you we they he she me us them him is are was were be been will would can could should must
do does did not have has had what which who where why how all some any every each no more most
many much few one another""".split()

SUBJECTS = ["i", "we", "you", "they", "he", "she"]
PAST = {"send": "sent", "call": "called", "write": "wrote", "read": "read", "check": "checked",
        "bring": "brought", "take": "took", "make": "made", "give": "gave", "find": "found", "keep": "kept",
        "need": "needed", "want": "wanted", "like": "liked", "love": "loved", "help": "helped",
        "ask": "asked", "tell": "told", "show": "showed", "start": "started", "finish": "finished",
        "open": "opened", "close": "closed", "buy": "bought", "sell": "sold", "pay": "paid",
        "book": "booked", "cancel": "cancelled", "move": "moved", "change": "changed", "fix": "fixed",
        "clean": "cleaned", "cook": "cooked", "eat": "ate", "drink": "drank", "watch": "watched",
        "visit": "visited", "meet": "met", "remember": "remembered", "forget": "forgot",
        "print": "printed", "share": "shared", "review": "reviewed", "approve": "approved",
        "sign": "signed", "update": "updated", "plan": "planned", "order": "ordered", "pick": "picked",
        "leave": "left", "wait": "waited", "carry": "carried", "explain": "explained",
        "discuss": "discussed", "prepare": "prepared", "organise": "organised", "follow": "followed",
        "try": "tried"}
DETERMINERS = ["the", "the", "a", "this", "that", "my", "your", "our", "his", "her", "their", "every",
               "another", "the next", "the last", "the other"]
PLURAL_DETERMINERS = ["the", "these", "those", "some", "all", "many", "few", "our", "my", "their"]
PREPOSITIONS = ["to", "for", "with", "from", "about", "before", "after", "during", "until", "by", "in",
                "on", "at"]
MODALS = ["will", "can", "could", "should", "must", "would"]
QUESTION_WORDS = ["what", "where", "when", "why", "how", "which", "who"]
PLURALS = {"child": "children"}


def vocabulary():
    words = set()
    for group in (NAMES, NOUNS, VERBS, ADJECTIVES, ADVERBS, NUMBERS, DAYS, MONTHS, FUNCTION,
                  list(PAST.values())):
        words.update(w.lower() for w in group)
    for determiner in DETERMINERS + PLURAL_DETERMINERS:
        words.update(determiner.split())
    words.update(PREPOSITIONS + MODALS + QUESTION_WORDS + SUBJECTS)
    return sorted(words)


class Grammar:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def pick(self, items):
        return self.rng.choice(items)

    def noun_phrase(self):
        r = self.rng.random()
        if r < 0.12:
            return self.pick(NAMES)
        if r < 0.22:
            return f"{self.pick(NUMBERS)} {self.pick(NOUNS)}"
        if r < 0.3:
            return f"{self.pick(PLURAL_DETERMINERS)} {self.pick(NOUNS)}"
        adjective = f"{self.pick(ADJECTIVES)} " if self.rng.random() < 0.35 else ""
        return f"{self.pick(DETERMINERS)} {adjective}{self.pick(NOUNS)}"

    def time_phrase(self):
        r = self.rng.random()
        if r < 0.3:
            return self.pick(ADVERBS[:5])
        if r < 0.55:
            return f"on {self.pick(DAYS)}"
        if r < 0.7:
            return f"in {self.pick(MONTHS)}"
        if r < 0.85:
            return f"at {self.pick(NUMBERS[:12])}"
        return f"{self.pick(['before', 'after', 'until', 'by'])} {self.pick(DAYS + ['lunch', 'dinner', 'the meeting'])}"

    def tail(self):
        r = self.rng.random()
        if r < 0.35:
            return " " + self.time_phrase()
        if r < 0.6:
            return f" {self.pick(PREPOSITIONS)} {self.noun_phrase()}"
        if r < 0.75:
            return f" {self.pick(PREPOSITIONS)} {self.noun_phrase()} {self.time_phrase()}"
        return ""

    def sentence(self):
        r = self.rng.random()
        verb = self.pick(VERBS)
        if r < 0.18:  # imperative
            text = f"{self.pick(['please ', '', ''])}{verb} {self.noun_phrase()}{self.tail()}"
            end = "."
        elif r < 0.36:
            text = f"{self.pick(SUBJECTS)} {self.pick(MODALS)} {verb} {self.noun_phrase()}{self.tail()}"
            end = "."
        elif r < 0.52:
            subject = self.pick(SUBJECTS + NAMES)
            text = f"{subject} {PAST[verb]} {self.noun_phrase()}{self.tail()}"
            end = "."
        elif r < 0.64:
            text = (f"{self.pick(QUESTION_WORDS)} {self.pick(['did', 'should', 'can', 'will', 'do'])} "
                    f"{self.pick(SUBJECTS)} {verb} {self.noun_phrase()}{self.tail()}")
            end = "?"
        elif r < 0.74:
            text = (f"{self.pick(['can', 'could', 'will', 'would'])} you {verb} {self.noun_phrase()}"
                    f"{self.tail()}")
            end = "?"
        elif r < 0.84:
            text = (f"{self.noun_phrase()} {self.pick(['is', 'was', 'will be'])} "
                    f"{self.pick(ADVERBS[10:16] + [''])} {self.pick(ADJECTIVES)}").replace("  ", " ")
            end = "."
        elif r < 0.94:  # two clauses
            first = f"{self.pick(SUBJECTS)} {PAST[verb]} {self.noun_phrase()}"
            second = f"{self.pick(SUBJECTS)} {self.pick(MODALS)} {self.pick(VERBS)} {self.noun_phrase()}"
            text = f"{first}, {self.pick(['and', 'but', 'so'])} {second}{self.tail()}"
            end = "."
        else:  # loose word list, for words outside the usual patterns
            words = self.rng.sample(vocabulary(), self.rng.randint(3, 9))
            text = " ".join(words)
            end = "."
        return typeset(text, end)


def typeset(text, end):
    words = text.split()
    proper = {w.lower(): w for w in NAMES + DAYS + MONTHS}
    words = [proper.get(w.lower(), w) for w in words]
    words = ["I" if w == "i" else w for w in words]
    words[0] = words[0][0].upper() + words[0][1:]
    return " ".join(words) + end


def normalise(text):
    return re.sub(r"[^a-z' ]+", " ", text.lower()).split()


def sentences(count, seed, exclude=()):
    grammar = Grammar(seed)
    seen = set(exclude)
    out = []
    while len(out) < count:
        s = grammar.sentence()
        key = " ".join(normalise(s))
        if key in seen:
            continue
        seen.add(key)
        out.append(s)
    return out


if __name__ == "__main__":
    print(len(vocabulary()))
    for s in sentences(20, 1):
        print(s)
