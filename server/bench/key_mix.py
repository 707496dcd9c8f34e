"""The key mix every benchmark of the service sends: key classes as users meet them on the sample
catalogue's vocabulary, each key with and without a type filter, in the size order both ways and,
where the caller asks for it, in the relevance order."""
import unicodedata

# Key classes as users meet them on the sample catalogue's vocabulary, each key with the type
# filter it is also sent with.
KEYS = {
    "1 character": {"电": "file", "集": "folder", "Q": "file", "ж": "album"},
    "2 characters": {"电影": "file", "蓝光": "folder", "Tr": "album", "zz": "file"},
    "common": {"考研英语": "folder", "Lecture": "file", "Course Materials": "folder", "电影版": "file"},
    "rare": {"Iceland Trip 2003": "album", "The Silent River (2001)": "file", "O'Brien": "file",
             "甄嬛传第17集": "file"},
    "no match": {"量子纠缠": "folder", "Quantum": "file", "真题讲义": "file", "Kyoto Lecture": "album"},
    # Two words in one name: a subject and its material, a topic and "Lecture" as the sample joins
    # them; the same words the other way round; words that no name holds together (a topic never
    # has 真题, a trip never has 讲义), each of them frequent on its own.
    "two words": {"考研英语 真题": "file", "Linux Lecture": "file", "真题 考研英语": "folder",
                  "Lecture Linux": "file", "Calculus 真题": "file", "Trip 讲义": "album"},
    # Traditional script of keys above: 电影, 考研英语, 蓝光, and the show 红楼梦.
    "traditional": {"電影": "file", "考研英語": "folder", "藍光": "folder", "紅樓夢": "file"},
    # Full-width letters, digits and space, as typed with a Chinese input method's full-width mode.
    "full-width": {"Ｌｅｃｔｕｒｅ": "file", "ＣＯＵＲＳＥ": "folder", "１０８０Ｐ": "file", "Ｔｏｋｙｏ　Ｔｒｉｐ": "album"},
}
TYPE_FOR_KEY = {key: type_ for keys in KEYS.values() for key, type_ in keys.items()}
LIMIT = 200
# "relevance" is the service's default order; "size" is sent ascending and descending.
ORDERS = ("relevance", "size")

# The characters the service cuts keys into words at (server/src/text/word_separators.h), after
# NFKC has made full-width forms ASCII.
SEPARATORS = set(" \t\n\v\f\r._-'\":;,!?/\\|~+*=`^()[]{}<>"
                 "\u00a0\u00b7\u30fb\u2027\u2010\u2011\u2012\u2013\u2014\u2015\u2018\u2019\u201c\u201d\u2026"
                 "\u3000\u3001\u3002\u3008\u3009\u300a\u300b\u300c\u300d\u300e\u300f\u3010\u3011\u3014\u3015"
                 "\u3016\u3017\u301c")


def words(key):
    """The words of a key as the service cuts it: NFKC, then split at separators. Letter case and
    the script of Chinese characters are left as they are: the engines fold case themselves."""
    text = "".join(" " if c in SEPARATORS else c for c in unicodedata.normalize("NFKC", key))
    return text.split() or [key]


def queries(orders=("size",)):
    """Every key of KEYS with and without its type, in each of `orders`: the size order once
    ascending and once descending, the relevance order once."""
    out = []
    for key_class, keys in KEYS.items():
        for key, type_for_key in keys.items():
            for type_ in ("", type_for_key):
                for order in orders:
                    for descending in ((False, True) if order == "size" else (False,)):
                        out.append({"class": key_class, "key": key, "type": type_, "order": order,
                                    "desc": descending})
    return out


def service_fields(q):
    """The search API's query fields for `q`."""
    fields = {"key": q["key"], "limit": LIMIT, "sort": q.get("order", "size")}
    if fields["sort"] == "size":
        fields["desc"] = "t" if q["desc"] else "f"
    fields.update({"start": 0, "in": q["type"]})
    return fields


def label(q):
    order = "by relevance" if q.get("order") == "relevance" else "desc" if q["desc"] else "asc"
    return f"{q['key']}{' in ' + q['type'] if q['type'] else ''} {order}"
