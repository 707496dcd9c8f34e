#!/usr/bin/python3
"""A judged set for the share search's relevance: a catalogue of share names as people name them
(films with their subtitles and torrents, series, Chinese in both scripts, Japanese, full-width
forms, emoji, books, software, music, photos and office files) and queries in classes, each with
the names it should find.

The expected names come from a judge written here, apart from the service's C++ code: every word
of the query is meant, in any order, in any script (traditional = simplified), width, letter case
or separator; leading zeros of a number don't matter; a typo query means its correctly spelled
words and a pinyin query the Chinese words it spells (both listed in QUERIES). A Latin or digit
word is found at the start of a word of the name ("potter" finds "Potter's", not "Spotter"); a
word holding Chinese or Japanese is found anywhere in the name with its separators left out, as
those scripts do not space their words. Emoji and other symbols are separators, not words.

The catalogue is the same on every run (seeded). As a program it writes the set as JSON:
  judged_set.py [--out FILE]      {"shares": [{"name", "type", "size"}], "queries": [{"class",
                                   "key", "means", "expected": [names]}]}
Standard library only.
"""
import argparse
import json
import random
import re
import sys
import unicodedata

SEED = 20261213
LIMIT = 200  # the rows a query is judged on; every expected set must fit in it

# The judge's traditional -> simplified map, for the characters this catalogue and its queries use
# (checked once against a full character table). 后 stands for both 後 and 后; the catalogue only
# uses it as 後 (后宫), and the generator turns simplified names into traditional ones with it.
T2S = dict((
    "體体 電电 軟软 數数 據据 結结 構构 資资 導导 論论 課课 試试 視视 劇剧 國国 語语 雙双 臥卧 龍龙 話话 "
    "遊游 無无 間间 樣样 華华 倫伦 葉叶 紅红 鄧邓 麗丽 陳陈 後后 傳传 進进 機机 動动 與与 尋寻 頻频 學学 "
    "習习 裝装 腦脑 選选 簡简 藍蓝 盤盘 蕭萧 愛爱 講讲 義义 宮宫 駿骏 單单 誇夸 島岛 粵粤 認认 贖赎").split())
# Words that Taiwan and the mainland write differently, not only in other characters: the same
# thing to whoever searches (keys in simplified characters, after the map above).
REGIONAL_WORDS = {"软体": "软件", "资料结构": "数据结构", "演算法": "算法"}
S2T = {}
for _traditional, _simplified in T2S.items():
    S2T.setdefault(_simplified, _traditional)

# Side files: what lies beside a film or an album rather than being it.
SIDE_EXTENSIONS = (".srt", ".ass", ".ssa", ".vtt", ".sub", ".idx", ".sup", ".lrc", ".cue", ".log", ".torrent",
                   ".nfo", ".txt", ".jpg", ".jpeg", ".png", ".md5", ".sfv", ".url")

MB, GB = 2**20, 2**30


def traditional(text):
    """`text` in traditional characters, as far as the map knows them."""
    return "".join(S2T.get(c, c) for c in text)


def full_width(text):
    """`text` with ASCII letters, digits and spaces in their full-width forms."""
    return "".join("\u3000" if c == " " else chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in text)


def is_side_file(name):
    folded = unicodedata.normalize("NFKC", name).casefold()
    return folded.endswith(SIDE_EXTENSIONS)


# ---------------------------------------------------------------- the judge

def is_cjk(c):
    return ("\u2e80" <= c <= "\u9fff" or "\uac00" <= c <= "\ud7af" or "\uf900" <= c <= "\ufaff"
            or c >= "\U00020000")


def is_word_char(c):
    return unicodedata.category(c)[0] in "LNM"


def normalise(text):
    """Words of `text` as the judge compares them: NFKC (full-width and half-width forms alike),
    case folded, simplified (Taiwan's words the mainland's), apostrophes dropped (Director’s = Directors), every other non-word
    character a space, digit runs without leading zeros."""
    text = unicodedata.normalize("NFKC", text).casefold()
    text = "".join(T2S.get(c, c) for c in text)
    for regional, mainland in REGIONAL_WORDS.items():
        text = text.replace(regional, mainland)
    text = re.sub("['’‘`]", "", text)
    text = "".join(c if is_word_char(c) else " " for c in text)
    text = re.sub(r"\d+", lambda m: m.group().lstrip("0") or "0", text)
    return " ".join(text.split())


def word_found(word, name):
    """Whether one normalised query word is in the normalised name."""
    if any(is_cjk(c) for c in word):
        return word in name.replace(" ", "")
    start = name.find(word)
    while start >= 0:
        before = name[start - 1] if start else " "
        if not (before.isalnum() and not is_cjk(before)):
            return True
        start = name.find(word, start + 1)
    return False


def judge(words, names):
    """The names (with their normalised forms) that hold every one of the normalised `words`."""
    return [name for name, normal in names if all(word_found(w, normal) for w in words)]


def edits_apart(a, b):
    """Edits (insert, delete, replace, swap of neighbours) from a to b."""
    d = [[i + j if not i or not j else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


# ---------------------------------------------------------------- queries

# Keys by class. A typo key means the correctly spelled words, a pinyin key the Chinese words it
# spells: those classes map each key to what it means.
QUERIES = {
    "one word": ["三体", "电影", "Python", "photoshop", "Inception", "周杰伦", "Interstellar", "Friends", "potter",
                 "流浪地球"],
    # Both orders, and pairs of words that no name holds together.
    "two words": ["harry potter", "potter harry", "三体 4K", "4K 三体", "python 教程", "教程 python", "breaking bad",
                  "bad breaking", "周杰伦 七里香", "七里香 周杰伦", "inception 周杰伦", "三体 photoshop", "gladiator 教程"],
    "stray space": [" 三体", "三体 ", "harry  potter", "  python  教程", "Inception ", "周杰伦\u3000七里香"],
    "traditional/simplified": ["三體", "電影", "軟件", "軟體", "數據結構", "資料結構", "演算法", "周杰倫", "鄧麗君", "邓丽君",
                               "無間道", "後宮甄嬛傳", "花样年华"],
    "full-width": ["Ｐｙｔｈｏｎ", "１０８０ｐ 流浪地球", "ＨＡＲＲＹ ＰＯＴＴＥＲ", "ｶﾞﾝﾀﾞﾑ", "ｉｎｃｅｐｔｉｏｎ", "python 核心编程"],
    "separators": ["harry.potter", "harry_potter", "C++Primer", "c++ primer", "director's cut", "directors cut",
                   "【python】", "哈利波特", "哈利·波特", "breaking-bad", "spirited.away", "Philosopher's Stone"],
    "leading zeros": ["第1集", "三体 第1集", "三體 第5集", "S1E2", "friends s1e2", "第001集", "柯南 第1集", "S01E02",
                      "巨人 第1話"],
    "typo": {"Pyhton": "python", "Photshop": "photoshop", "harry poter": "harry potter", "Interstelar": "interstellar",
             "Inceptoin": "inception", "Brekaing Bad": "breaking bad", "Gladiatr": "gladiator", "Sherlok": "sherlock",
             "Pyhton 教程": "python 教程"},
    "pinyin": {"dianying": "电影", "santi": "三体", "zhoujielun": "周杰伦", "liulangdiqiu": "流浪地球", "wujiandao": "无间道",
               "ruanjian": "软件", "shujujiegou": "数据结构", "denglijun": "邓丽君", "chenyixun": "陈奕迅",
               "jiqixuexi": "机器学习", "zhoujielun qilixiang": "周杰伦 七里香"},
    "Japanese": ["トトロ", "千と千尋", "進撃の巨人", "ガンダム", "ワンピース"],
    "emoji": ["🎬 电影合集", "📚python"],
}


def queries():
    """(class, key, what the key means or None) for every key of QUERIES."""
    for key_class, keys in QUERIES.items():
        for key in keys:
            yield key_class, key, keys[key] if isinstance(keys, dict) else None


def check_typos():
    """Every typo is one edit from what it means, in words of five letters or more."""
    for key, means in QUERIES["typo"].items():
        for typed, meant in zip(normalise(key).split(), normalise(means).split()):
            if typed != meant and (len(meant) < 5 or edits_apart(typed, meant) != 1):
                raise ValueError(f"typo query {key!r}: {typed!r} is not one edit from {meant!r}")


# ---------------------------------------------------------------- the catalogue

FILMS = [  # title, year, Chinese title or None
    ("Harry Potter and the Philosopher’s Stone", 2001, "哈利·波特与魔法石"),
    ("Harry Potter and the Chamber of Secrets", 2002, "哈利·波特与密室"),
    ("Harry Potter and the Prisoner of Azkaban", 2004, "哈利·波特与阿兹卡班的囚徒"),
    ("Harry Potter and the Goblet of Fire", 2005, "哈利·波特与火焰杯"),
    ("The Lord of the Rings The Fellowship of the Ring", 2001, "指环王1 护戒使者"),
    ("Blade Runner", 1982, "银翼杀手"), ("The Matrix", 1999, "黑客帝国"), ("Inception", 2010, "盗梦空间"),
    ("Interstellar", 2014, "星际穿越"), ("Gladiator", 2000, "角斗士"), ("The Godfather", 1972, "教父"),
    ("Pulp Fiction", 1994, "低俗小说"), ("Spirited Away", 2001, "千与千寻"), ("Kingdom of Heaven", 2005, "天国王朝"),
    ("The Shawshank Redemption", 1994, "肖申克的救赎"), ("Forrest Gump", 1994, "阿甘正传"),
    ("Titanic", 1997, "泰坦尼克号"), ("Parasite", 2019, None), ("Dune", 2021, "沙丘"), ("Oppenheimer", 2023, None),
    ("Everything Everywhere All at Once", 2022, "瞬息全宇宙"), ("Amelie", 2001, "天使爱美丽"),
    ("The Wandering Earth", 2019, "流浪地球"), ("Let the Bullets Fly", 2010, "让子弹飞"),
    ("Farewell My Concubine", 1993, "霸王别姬"), ("Crouching Tiger Hidden Dragon", 2000, "卧虎藏龙"),
    ("A Chinese Odyssey", 1995, "大话西游"), ("Infernal Affairs", 2002, "无间道"),
    ("In the Mood for Love", 2000, "花样年华"), ("Hero", 2002, "英雄"), ("Kung Fu Hustle", 2004, "功夫"),
    ("My Neighbor Totoro", 1988, "龙猫"),
]
CUTS = {"Blade Runner": "Director’s Cut", "Kingdom of Heaven": "Director’s Cut"}
RESOLUTIONS = {"720p": (700 * MB, 2500 * MB), "1080p": (1500 * MB, 12 * GB), "2160p": (8 * GB, 60 * GB)}
SIDE_SIZES = {".srt": (20_000, 150_000), ".chs.srt": (20_000, 150_000), ".ass": (30_000, 400_000),
              ".nfo": (1_000, 10_000), ".torrent": (10_000, 300_000), ".jpg": (50_000, 2_000_000),
              ".txt": (1_000, 20_000), ".lrc": (1_000, 6_000), ".cue": (1_000, 4_000)}
GROUPS = ["LUMEN", "ORCA", "QUILL", "NOVA", "KESTREL"]


class Catalogue:
    """Shares in the order they were made, each name once."""

    def __init__(self, rng):
        self.rng = rng
        self.shares = []
        self.names = set()

    def add(self, name, type_, low, high):
        if name in self.names:
            return False
        self.names.add(name)
        self.shares.append({"name": name, "type": type_, "size": self.rng.randint(low, high)})
        return True

    def file(self, name, low, high):
        return self.add(name, "file", low, high)

    def folder(self, name):
        return self.add(name, "folder", 2 * GB, 300 * GB)

    def album(self, name, low=200 * MB, high=2 * GB):
        return self.add(name, "album", low, high)

    def sides(self, stem, extensions, chance=0.6):
        """Some of the side files that come with `stem`."""
        for extension in extensions:
            if self.rng.random() < chance:
                self.file(stem + extension, *SIDE_SIZES[extension])


def dotted(title):
    return re.sub(r"\s+", ".", re.sub("[’':]", "", title))


def add_films(cat):
    rng = cat.rng
    for title, year, chinese in FILMS:
        cut = CUTS.get(title)
        for _ in range(rng.randint(2, 4)):
            resolution = rng.choice(list(RESOLUTIONS))
            extension = rng.choice([".mkv", ".mkv", ".mp4"])
            form = rng.randrange(6 if chinese else 3)
            if form == 0:  # a scene release: dots, a source and a group
                stem = (f"{dotted(title)}.{year}{'.' + dotted(cut) if cut else ''}.{resolution}."
                        f"{rng.choice(['BluRay', 'WEB-DL', 'BDRip'])}.x264-{rng.choice(GROUPS)}")
            elif form == 1:
                stem = f"{title} ({year}){' ' + cut if cut else ''} {resolution}"
            elif form == 2:
                stem = f"{title.replace(' ', '_')}_{year}_{resolution}"
            elif form == 3:
                stem = f"【高清电影】{chinese} {title} {year} {resolution} 中英双字"
            elif form == 4:
                stem = f"{chinese}.{dotted(title)}.{year}.{resolution}.国语中字"
            else:  # a traditional-script uploader, digits typed full-width
                stem = traditional(f"【高清电影】{chinese} {year} ") + full_width(resolution)
            if cat.file(stem + extension, *RESOLUTIONS[resolution]):
                cat.sides(stem, [".srt", ".chs.srt", ".ass", ".nfo", ".torrent", ".jpg"], 0.35)
    cat.folder("Harry Potter 1-8 合集 1080p")
    cat.folder("ＨＡＲＲＹ ＰＯＴＴＥＲ 哈利波特 全集")
    cat.folder("哈利·波特 全八部 国英双语")
    cat.folder("电影合集 高清")
    cat.folder(traditional("电影合集 蓝光原盘"))
    cat.folder("🎬 电影合集 2023")
    cat.folder("【高清电影】周星驰 合集")
    cat.folder("无间道 三部曲 1080p")
    cat.folder(traditional("无间道 三部曲 国粤双语"))
    cat.folder("Interstellar 2014 IMAX 4K")
    cat.file("Inception 2010 原声 Hans Zimmer.flac", 30 * MB, 60 * MB)
    cat.file("电影 剪辑 教程 Premiere.mp4", 200 * MB, 900 * MB)


def add_series(cat):
    rng = cat.rng
    shows = [("Friends", {1: 12, 2: 6}, "老友记"), ("Breaking Bad", {1: 7, 2: 5}, "绝命毒师"),
             ("Sherlock", {1: 3, 2: 3}, "神探夏洛克")]
    for show, seasons, chinese in shows:
        for season, episodes in seasons.items():
            for episode in range(1, episodes + 1):
                stem = f"{dotted(show)}.S{season:02}E{episode:02}.{rng.choice(['720p', '1080p'])}.BluRay.x264-ORCA"
                cat.file(stem + ".mkv", 300 * MB, 3 * GB)
                cat.sides(stem, [".chs.srt", ".srt"], 0.5)
                if rng.random() < 0.5:
                    cat.file(f"{chinese} 第{season}季 第{episode:02}集 中英字幕.mp4", 200 * MB, 1200 * MB)
        cat.folder(f"{show} {chinese} 全集 1080p")
    for episode in range(1, 31):  # 三体, and a traditional-script uploader's release of the first ten
        cat.file(f"三体 第{episode:02}集 4K.mp4", 2 * GB, 6 * GB)
        cat.sides(f"三体 第{episode:02}集", [".ass"], 0.5)
        if episode <= 10:
            cat.file(traditional(f"三体 第{episode:02}集 1080p.mkv"), 800 * MB, 2 * GB)
    cat.folder("三体 全30集 4K 国语中字")
    cat.folder(traditional("三体 电视剧 全集"))
    cat.file("三体 全集 epub mobi.zip", 3 * MB, 20 * MB)
    cat.file("三体问题 数值解法 论文.pdf", 1 * MB, 8 * MB)
    for episode in range(1, 21):
        cat.file(traditional(f"后宫甄嬛传 第{episode:02}集.mp4") if episode % 3 == 0
                 else f"后宫甄嬛传 第{episode:02}集.mp4", 300 * MB, 900 * MB)
    for episode in range(1, 9):
        cat.file(f"权力的游戏 第1季 第{episode:02}集 1080p.mkv", 1 * GB, 4 * GB)
        cat.file(f"名侦探柯南 第{episode:04}集 国语.mp4", 100 * MB, 400 * MB)
    for episode in range(1, 13):
        cat.file(f"進撃の巨人 第{episode:02}話 1080p.mkv", 300 * MB, 1500 * MB)
        cat.sides(f"進撃の巨人 第{episode:02}話 1080p", [".ass"], 0.5)
        cat.file(f"进击的巨人 第{episode:02}集 中文字幕.mp4", 200 * MB, 800 * MB)
    for episode in range(1, 7):
        cat.file(f"機動戦士ガンダム 第{episode:02}話.mkv", 300 * MB, 900 * MB)
        cat.file(f"ｶﾞﾝﾀﾞﾑSEED 第{episode:02}話.avi", 170 * MB, 350 * MB)
    for episode in range(1000, 1011):
        cat.file(f"ワンピース 第{episode}話 1080p.mp4", 300 * MB, 900 * MB)
        cat.file(f"ONE PIECE 海贼王 第{episode}集.mp4", 200 * MB, 700 * MB)
    cat.file("となりのトトロ (1988) 1080p.mkv", 4 * GB, 9 * GB)
    cat.file("千と千尋の神隠し 2001 BD 1080p.mkv", 6 * GB, 12 * GB)
    cat.sides("千と千尋の神隠し 2001 BD 1080p", [".ass", ".jpg"], 1.0)
    cat.folder("宮崎駿 ジブリ 作品集 トトロ 千と千尋")
    cat.folder("🔥 热门美剧 合集")


def add_software(cat):
    rng = cat.rng
    for name in ["Adobe Photoshop 2023 v24.0 中文破解版.zip", "Photoshop CC 2019 绿色精简版.rar",
                 "Adobe Photoshop Lightroom Classic 12.1.exe", "Microsoft Office 2021 专业增强版.iso",
                 "Office 2019 激活工具.exe", "Visual Studio Code 1.85 安装包.exe", "python-3.12.1-amd64.exe",
                 "Python 3.11 官方安装包 64位.exe", "PyCharm 2023.3 专业版.exe", "AutoCAD 2024 简体中文版.iso",
                 "WinRAR 6.24 绿色版.exe", "Mac 软件 合集 2023.dmg", "常用软件 绿色版 合集.zip",
                 traditional("软件 安装 教程.mp4"), "Ｐｙｔｈｏｎ 3.12 安装包.exe"]:
        cat.file(name, 5 * MB, 5 * GB)
    cat.folder("PS教程 Photoshop从入门到精通 全套视频")
    cat.file("Photoshop 2023 安装说明.txt", *SIDE_SIZES[".txt"])
    cat.file("Photoshop CC 2019 绿色精简版.rar.torrent", *SIDE_SIZES[".torrent"])
    cat.folder("软件合集 2023")
    cat.folder(traditional("软件合集 精选"))  # 軟件, as written in Hong Kong
    cat.folder(traditional("软体合集 2022"))  # 軟體, as written in Taiwan
    cat.folder(traditional("电脑软体 必装"))
    cat.folder("电脑软件 必备 2024")
    for version in range(rng.randint(3, 5)):
        cat.file(f"Photoshop 插件 合集 v{version + 1}.zip", 50 * MB, 900 * MB)


def add_books(cat):
    books = ["C++Primer习题集.pdf", "C++ Primer 第5版 中文版.pdf", "C++ Primer Plus 第6版.pdf",
             "Effective C++ 第三版.pdf", "数据结构与算法分析 C语言描述.pdf", "数据结构 课件 全12章.ppt",
             traditional("数据结构 期末考试 2021.doc"), traditional("资料结构与演算法 Java版.pdf"),
             traditional("演算法导论 第三版.pdf"), "算法导论 第三版.pdf", "算法图解.pdf",
             "Python编程从入门到实践.pdf", "Ｐｙｔｈｏｎ核心编程 第3版.pdf", "流畅的Python.pdf",
             "Python数据分析 实战.pdf", "Python 核心编程 源码.zip", "机器学习 西瓜书.pdf", "深度学习 花书.pdf",
             traditional("机器学习 课程 讲义.pdf"), "考研英语 真题 2010-2023.pdf", "Matrix Analysis 矩阵论 讲义.pdf",
             "三体 原著 全三册.pdf", "Java核心技术 卷I.pdf", "JavaScript高级程序设计 第4版.pdf"]
    for book in books:
        cat.file(book, 1 * MB, 80 * MB)
    cat.folder("【Python】零基础入门教程 全套视频 100集")
    cat.folder("【Java】零基础入门教程 全套视频 200集")
    cat.folder("📚 Python 学习资料")
    cat.folder("机器学习 吴恩达 课程 视频")
    cat.folder(traditional("数据结构与算法 视频课程"))
    for lesson in range(1, 13):
        cat.file(f"Python 教程 第{lesson:02}课 变量与函数.mp4" if lesson == 1 else f"Python 教程 第{lesson:02}课.mp4",
                 50 * MB, 400 * MB)
    for chapter in range(1, 8):
        cat.file(f"数据结构 第{chapter}章 习题.docx", 100_000, 2 * MB)


def add_music(cat):
    albums = [("周杰伦", ["范特西", "叶惠美", "七里香", "十一月的萧邦", "依然范特西"]),
              ("王菲", ["天空", "唱游"]), ("邓丽君", ["淡淡幽情", "岛国之情歌"]), ("陈奕迅", ["U87", "认了吧"])]
    tracks = {"周杰伦": ["晴天", "七里香", "稻香", "夜曲", "以父之名", "简单爱"], "王菲": ["红豆", "传奇", "容易受伤的女人"],
              "邓丽君": ["月亮代表我的心", "甜蜜蜜", "小城故事"], "陈奕迅": ["十年", "浮夸", "富士山下"]}
    for singer, titles in albums:
        for title in titles:
            cat.album(f"{singer} - {title} [FLAC]")
            cat.album(traditional(f"{singer} - {title} [APE]"))
            cat.file(f"{singer} - {title}.cue", *SIDE_SIZES[".cue"])
        for track in tracks[singer]:
            cat.file(f"{singer} - {track}.mp3", 3 * MB, 12 * MB)
            cat.file(traditional(f"{singer} - {track}.flac"), 20 * MB, 60 * MB)
            cat.sides(f"{singer} - {track}", [".lrc"], 0.6)
    cat.album("🎵 周杰伦 精选 2022")
    cat.album("周杰伦 全部专辑 无损音乐")
    cat.album("Taylor Swift - 1989 (Deluxe) [FLAC]")
    cat.album("The Beatles - Abbey Road (1969) [FLAC]")
    cat.album("Hans Zimmer - Interstellar OST [FLAC]")
    cat.album("久石譲 - となりのトトロ サウンドトラック [FLAC]")
    cat.album("七里香 钢琴谱 合集", 5 * MB, 50 * MB)


# Everyday shares: photos, recordings, office files, trips. Each is made from a template with its
# own numbers; some hold words of the queries in other senses (Santiago, a potter's wheel).
FILLER = [
    ("IMG_{n4}.JPG", "file", 1 * MB, 6 * MB), ("DSC{n5}.JPG", "file", 2 * MB, 12 * MB),
    ("VID_{date}_{time}.mp4", "file", 10 * MB, 900 * MB), ("屏幕截图 {dashed}.png", "file", 100_000, 3 * MB),
    ("会议纪要 {y}年{m}月{d}日.docx", "file", 20_000, 900_000), ("工作总结 {y} 第{k}版.pptx", "file", 1 * MB, 40 * MB),
    ("新建文件夹 ({k})", "folder", 1 * MB, 5 * GB), ("宝宝照片 {y}-{m:02}", "album", 50 * MB, 3 * GB),
    ("旅行 {city} {y}", "album", 100 * MB, 8 * GB), ("发票 {n6}.pdf", "file", 50_000, 900_000),
    ("简历 模板 {k}.docx", "file", 20_000, 500_000), ("毕业论文 终稿 v{k} {n4}.docx", "file", 200_000, 20 * MB),
    ("Report Q{q} {y}.xlsx", "file", 20_000, 5 * MB), ("backup_{date}.tar.gz", "file", 10 * MB, 20 * GB),
    ("周报 第{w}周 {y}.xlsx", "file", 10_000, 300_000), ("Meeting notes {dashed}.txt", "file", 1_000, 30_000),
    ("Screenshot {dashed} at {clock}.png", "file", 100_000, 4 * MB), ("录音 {dashed} {n4}.m4a", "file", 1 * MB, 90 * MB),
    ("❤️ 宝宝 成长记录 {y}", "album", 100 * MB, 5 * GB), ("Santiago {y} 旅行照片 {k}", "album", 100 * MB, 3 * GB),
    ("Potter’s Wheel 陶艺入门 第{k}课.mp4", "file", 100 * MB, 600 * MB), ("家庭录像 {y} {city}.mp4", "file", 200 * MB, 4 * GB),
    (traditional("旅行 {city} {y} 照片"), "album", 100 * MB, 5 * GB), ("考研 资料 {y} 第{k}部分.rar", "file", 10 * MB, 2 * GB),
]
CITIES = ["北京", "上海", "杭州", "成都", "东京", "京都", "巴黎", "Kyoto", "Lisbon", "Reykjavik"]


def add_filler(cat, count):
    rng = cat.rng
    while count > 0:
        template, type_, low, high = rng.choice(FILLER)
        y, m, d = rng.randint(2012, 2024), rng.randint(1, 12), rng.randint(1, 28)
        fields = {"n4": f"{rng.randint(0, 9999):04}", "n5": f"{rng.randint(0, 99999):05}", "n6": rng.randint(10**5, 10**6),
                  "y": y, "m": m, "d": d, "date": f"{y}{m:02}{d:02}", "dashed": f"{y}-{m:02}-{d:02}",
                  "time": f"{rng.randint(0, 235959):06}", "clock": f"{rng.randint(0, 23)}.{rng.randint(0, 59):02}",
                  "k": rng.randint(1, 9), "q": rng.randint(1, 4), "w": rng.randint(1, 52), "city": rng.choice(CITIES)}
        count -= cat.add(template.format(**fields), type_, low, high)


def make_shares(filler=2400):
    cat = Catalogue(random.Random(SEED))
    for add in (add_films, add_series, add_software, add_books, add_music):
        add(cat)
    add_filler(cat, filler)
    # In the order made, a film always precedes its subtitles: an engine that breaks ties by
    # insertion order would look as if it ranked films first.
    cat.rng.shuffle(cat.shares)
    return cat.shares


def make_set(filler=2400):
    """The catalogue and the queries, each with the names it should find."""
    check_typos()
    shares = make_shares(filler)
    names = [(share["name"], normalise(share["name"])) for share in shares]
    judged = []
    for key_class, key, means in queries():
        expected = judge(normalise(means or key).split(), names)
        if len(expected) > LIMIT:
            raise ValueError(f"query {key!r} expects {len(expected)} names, more than the {LIMIT} rows judged")
        judged.append({"class": key_class, "key": key, "means": means, "expected": expected})
    return {"seed": SEED, "limit": LIMIT, "shares": shares, "queries": judged}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default="-", help="where to write the JSON (default: standard output)")
    args = parser.parse_args()
    text = json.dumps(make_set(), ensure_ascii=False, indent=1)
    if args.out == "-":
        sys.stdout.write(text + "\n")
    else:
        with open(args.out, "w", encoding="utf-8") as out:
            out.write(text + "\n")


if __name__ == "__main__":
    main()
