"""The bonds of the sample market: terms, listings, ratings and special clauses.

Every bond is fictitious (issuers, codes), but shaped like its mainland kind:
interbank codes end ".IB", exchange codes ".XSHG" or ".XSHE"; a bond listed on
both markets keeps one record under its interbank code and names its exchange
codes as twins.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Tuple

import numpy as np
import pandas as pd

# Sector labels (level 1, level 2) and the concept classification of each kind.
KINDS = {
    "treasury": ("政府债券", "国债", "利率债"),
    "discount": ("政府债券", "国债", "利率债"),
    "local": ("政府债券", "地方政府债", "利率债"),
    "cdb": ("金融债", "政策性银行普通金融债", "利率债"),
    "adbc": ("金融债", "政策性银行普通金融债", "利率债"),
    "policy_sub": ("金融债", "政策性银行次级金融债", "利率债"),
    "bank": ("金融债", "商业银行普通债", "金融债"),
    "tier2": ("金融债", "商业银行次级债券", "金融债"),
    "lgfv": ("企业债", "一般企业债", "城投债"),
    "enterprise": ("企业债", "一般企业债", "产业债"),
    "corporate": ("公司债", "一般公司债", "产业债"),
    "corporate_lgfv": ("公司债", "一般公司债", "城投债"),
    "mtn": ("中期票据", "一般中期票据", "产业债"),
    "mtn_lgfv": ("中期票据", "一般中期票据", "城投债"),
    "scp": ("短期融资券", "超短期融资债券", "产业债"),
    "cp": ("短期融资券", "一般短期融资券", "产业债"),
}

# The issuer curve family of each kind; credit families pick the curve of the implied rating.
FAMILY = {
    "treasury": "treasury", "discount": "treasury", "local": "local", "cdb": "cdb", "adbc": "adbc",
    "policy_sub": "cdb", "bank": "bank", "tier2": "tier2", "lgfv": "lgfv", "corporate_lgfv": "lgfv",
    "mtn_lgfv": "lgfv", "enterprise": "enterprise", "corporate": "enterprise", "mtn": "note",
    "scp": "note", "cp": "note",
}

_FAMILY_CURVES = {
    "treasury": "中债国债收益率曲线",
    "local": "中债地方政府债收益率曲线(AAA)",
    "cdb": "中债国开债收益率曲线",
    "adbc": "中债农发行债收益率曲线",
    "bank": "中债商业银行普通债收益率曲线(AAA)",
    "tier2": "中债商业银行二级资本债收益率曲线(AAA-)",
}
_RATED_CURVES = {
    "lgfv": ("中债城投债收益率曲线", ("AAA", "AA+", "AA")),
    "enterprise": ("中债企业债收益率曲线", ("AAA", "AA+", "AA", "AA-")),
    "note": ("中债中短期票据收益率曲线", ("AAA", "AA+", "AA")),
}
_RATING_ORDER = ["AAA+", "AAA", "AAA-", "AA+", "AA", "AA(2)", "AA-", "A+", "A", "A-", "BBB+", "BBB", "CC", "C"]


def curve_name(family, rating):
    """The valuation curve of a bond of ``family`` implied-rated ``rating``."""
    if family in _FAMILY_CURVES:
        return _FAMILY_CURVES[family]
    stem, grades = _RATED_CURVES[family]
    label = (rating or "AA").replace("(2)", "")
    if label not in grades:
        rank = _RATING_ORDER.index(label) if label in _RATING_ORDER else len(_RATING_ORDER)
        label = grades[0] if rank < _RATING_ORDER.index(grades[0]) else grades[-1]
    return f"{stem}({label})"


@dataclass
class Bond:
    order_book_id: str
    abbrev_symbol: str
    kind: str
    issuer: str
    value_date: pd.Timestamp
    term_months: int = 0            # regular terms
    term_days: int = 0              # irregular terms (short notes, bills, odd-dated notes)
    coupon_frequency: float = 1.0
    coupon_method: str = "fixed_rate"
    coupon_rate: Optional[float] = None   # None: set from the curve at issue
    twins: Tuple[str, ...] = ()
    ratings: List[Tuple[str, Optional[str]]] = field(default_factory=list)  # (from date, implied rating)
    bond_rating: Optional[str] = None
    issuer_rating: Optional[str] = None
    issue_size: float = 20.0        # 100 million yuan
    spread_bp: float = 0.0          # own spread over the issuer curve
    spread_vol_bp: float = 0.8
    spread_moves: List[Tuple[str, float]] = field(default_factory=list)  # (date, new own-spread mean, bp)
    amortisation: List[Tuple[str, float, str]] = field(default_factory=list)  # (date, share of par, pay type)
    coupon_changes: List[Tuple[str, float, str]] = field(default_factory=list)  # (coupon date, rate, published)
    options: List[Tuple[str, Optional[str]]] = field(default_factory=list)  # (clause type, exercise date)
    called: Optional[str] = None    # exercise date of a call the issuer made
    margin: float = 0.0             # floating notes: over the one-year treasury yield
    sector1: Optional[str] = "-"
    sector2: Optional[str] = "-"
    concept: Optional[str] = "-"
    no_initial_cash_flow: bool = False
    gap_day: Optional[str] = None   # a day without valuation
    duplicate_day: Optional[str] = None  # a day valued twice (a stale second row)
    single_redemption_row: bool = False  # lists its bullet redemption among the repayments
    index_eligible: bool = True

    def __post_init__(self):
        self.value_date = pd.Timestamp(self.value_date)
        s1, s2, concept = KINDS[self.kind]
        self.sector1 = s1 if self.sector1 == "-" else self.sector1
        self.sector2 = s2 if self.sector2 == "-" else self.sector2
        self.concept = concept if self.concept == "-" else self.concept

    @property
    def family(self):
        return FAMILY[self.kind]

    @property
    def initial_maturity_date(self):
        if self.term_days:
            return self.value_date + pd.Timedelta(days=self.term_days)
        return self.value_date + pd.DateOffset(months=self.term_months)

    @property
    def maturity_date(self):
        return pd.Timestamp(self.called) if self.called else self.initial_maturity_date

    @property
    def maturity_year(self):
        if self.term_days:
            return round(self.term_days / 365, 2)
        return self.term_months / 12

    @property
    def regular(self):
        return self.maturity_year % 0.5 == 0


def _ym(years):
    return int(round(years * 12))


def _treasuries():
    rows = [
        ("170018.IB", "17附息国债18", "2017-08-03", 10, 1, ()),
        ("180004.IB", "18附息国债04", "2018-03-22", 30, 2, ()),
        ("190010.IB", "19附息国债10", "2019-05-23", 10, 1, ("019621.XSHG", "101910.XSHE")),
        ("200006.IB", "20附息国债06", "2020-05-21", 10, 1, ("019640.XSHG",)),
        ("200012.IB", "20附息国债12", "2020-08-13", 5, 1, ()),
        ("210005.IB", "21附息国债05", "2021-03-04", 3, 1, ()),
        ("210009.IB", "21附息国债09", "2021-05-27", 10, 1, ("019654.XSHG",)),
        ("210017.IB", "21附息国债17", "2021-11-18", 7, 1, ()),
        ("210019.IB", "21附息国债19", "2021-12-16", 1, 1, ()),
        ("220003.IB", "22附息国债03", "2022-02-17", 3, 1, ()),
        ("220010.IB", "22附息国债10", "2022-05-26", 10, 1, ()),
        ("220019.IB", "22附息国债19", "2022-08-25", 5, 1, ("019685.XSHG",)),
        ("220025.IB", "22附息国债25", "2022-11-15", 30, 2, ()),
        ("230004.IB", "23附息国债04", "2023-02-23", 10, 1, ()),
        ("230016.IB", "23附息国债16", "2023-07-20", 2, 1, ()),
        ("230026.IB", "23附息国债26", "2023-11-20", 50, 2, ()),
        ("240004.IB", "24附息国债04", "2024-02-22", 10, 1, ("019733.XSHG",)),
        ("240012.IB", "24附息国债12", "2024-06-20", 7, 1, ()),
    ]
    bonds = [Bond(i, a, "treasury", "中华人民共和国财政部", v, term_months=_ym(y), coupon_frequency=f,
                  twins=t, issue_size=1500.0, spread_bp=0.0, spread_vol_bp=0.3)
             for i, a, v, y, f, t in rows]
    for i, a, v, days in (("229911.IB", "22贴现国债11", "2022-09-05", 91),
                          ("239921.IB", "23贴现国债21", "2023-04-10", 182),
                          ("249931.IB", "24贴现国债31", "2024-06-17", 91)):
        bonds.append(Bond(i, a, "discount", "中华人民共和国财政部", v, term_days=days, coupon_frequency=0.0,
                          coupon_method="discount", coupon_rate=np.nan, issue_size=300.0, spread_vol_bp=0.3))
    bonds[0].single_redemption_row = True
    return bonds


def _rates():
    local = [
        ("2205123.IB", "22广东债05", "广东省人民政府", "2022-03-15", 10, 2, ("104123.XSHG",)),
        ("2105311.IB", "21浙江债11", "浙江省人民政府", "2021-06-08", 5, 1, ()),
        ("2005466.IB", "20江苏债26", "江苏省人民政府", "2020-09-22", 7, 1, ()),
        ("1905238.IB", "19山东债08", "山东省人民政府", "2019-04-12", 15, 2, ()),
        ("2205590.IB", "22四川债31", "四川省人民政府", "2022-08-18", 3, 1, ()),
        ("2305212.IB", "23北京债12", "北京市人民政府", "2023-05-25", 20, 2, ()),
        ("2305781.IB", "23湖北债40", "湖北省人民政府", "2023-10-19", 30, 2, ()),
        ("2405102.IB", "24上海债02", "上海市人民政府", "2024-03-08", 7, 1, ()),
        ("2105560.IB", "21河南债27", "河南省人民政府", "2021-11-04", 10, 2, ()),
        ("2405620.IB", "24福建债20", "福建省人民政府", "2024-08-15", 5, 1, ()),
    ]
    bonds = [Bond(i, a, "local", who, v, term_months=_ym(y), coupon_frequency=f, twins=t, issue_size=150.0,
                  spread_bp=2.0, spread_vol_bp=0.5) for i, a, who, v, y, f, t in local]
    bonds[8].sector2 = None   # a government bond whose level-2 type the vendor left blank

    policy = [
        ("200205.IB", "20国开05", "cdb", "2020-04-09", 10), ("210215.IB", "21国开15", "cdb", "2021-08-12", 10),
        ("220210.IB", "22国开10", "cdb", "2022-06-17", 10), ("220203.IB", "22国开03", "cdb", "2022-01-20", 3),
        ("230208.IB", "23国开08", "cdb", "2023-04-20", 5), ("240205.IB", "24国开05", "cdb", "2024-04-12", 10),
        ("210408.IB", "21农发08", "adbc", "2021-06-10", 5), ("220405.IB", "22农发05", "adbc", "2022-03-24", 7),
        ("230402.IB", "23农发02", "adbc", "2023-02-09", 3), ("240410.IB", "24农发10", "adbc", "2024-07-18", 10),
    ]
    issuer = {"cdb": "国家开发银行", "adbc": "中国农业发展银行"}
    bonds += [Bond(i, a, k, issuer[k], v, term_months=_ym(y), issue_size=400.0, spread_vol_bp=0.5)
              for i, a, k, v, y in policy]
    bonds.append(Bond("220217.IB", "22国开17", "cdb", "国家开发银行", "2022-07-21", term_months=60,
                      coupon_method="floating_rate", margin=0.0025, issue_size=200.0, spread_vol_bp=0.5,
                      index_eligible=False))
    bonds.append(Bond("190221.IB", "19国开次01", "policy_sub", "国家开发银行", "2019-11-14", term_months=120,
                      issue_size=100.0, spread_bp=15.0, index_eligible=False))
    bonds.append(Bond("200421.IB", "20农发次01", "policy_sub", "中国农业发展银行", "2020-10-22", term_months=120,
                      issue_size=100.0, spread_bp=15.0, index_eligible=False))
    return bonds


def _banks():
    return [
        Bond("2220015.IB", "22华商银行01", "bank", "华商银行股份有限公司", "2022-04-21", term_months=36,
             ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=300.0,
             spread_bp=3.0),
        Bond("2320032.IB", "23远东银行01", "bank", "远东商业银行股份有限公司", "2023-03-16", term_months=36,
             ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=200.0,
             spread_bp=5.0),
        # Called at its first call date: its current maturity differs from the initial one.
        Bond("1828018.IB", "18华商银行二级", "tier2", "华商银行股份有限公司", "2018-11-27", term_months=120,
             ratings=[("2000-01-01", "AAA-")], bond_rating="AAA", issuer_rating="AAA", issue_size=400.0,
             spread_bp=4.0, options=[("赎回", "2023-11-27")], called="2023-11-27",
             amortisation=[("2023-11-27", 1.0, "提前赎回")]),
        Bond("2128033.IB", "21远东银行二级01", "tier2", "远东商业银行股份有限公司", "2021-09-22", term_months=120,
             ratings=[("2000-01-01", "AAA-")], bond_rating="AAA", issuer_rating="AAA", issue_size=300.0,
             spread_bp=6.0, options=[("赎回", "2026-09-22")]),
    ]


def _credit():
    b = []
    amort = lambda v, years: [(str((pd.Timestamp(v) + pd.DateOffset(years=y)).date()), 0.2, "面值还本")  # noqa: E731
                              for y in years]
    b.append(Bond("1880190.IB", "18东江城投债", "lgfv", "东江城市建设投资有限公司", "2018-09-20", term_months=84,
                  twins=("127845.XSHG",), ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+",
                  issue_size=12.0, spread_bp=10.0, amortisation=amort("2018-09-20", range(3, 8))))
    b.append(Bond("2080066.IB", "20西岭城投债", "lgfv", "西岭城市发展集团有限公司", "2020-03-26", term_months=84,
                  twins=("152436.XSHG",), ratings=[("2000-01-01", "AA")], bond_rating="AA", issuer_rating="AA",
                  issue_size=10.0, spread_bp=15.0, amortisation=amort("2020-03-26", range(3, 8))))
    b.append(Bond("2180150.IB", "21南湖建投债", "lgfv", "南湖建设投资集团有限公司", "2021-04-22", term_months=84,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=15.0,
                  spread_bp=5.0, amortisation=amort("2021-04-22", range(3, 8))))
    # Repaid two months after its coupon dates, so its schedule does not sit on the coupon grid.
    b.append(Bond("1980240.IB", "19北川投资债", "lgfv", "北川投资控股有限公司", "2019-08-15", term_months=60,
                  ratings=[("2000-01-01", "AA")], bond_rating="AA", issuer_rating="AA", issue_size=8.0,
                  spread_bp=20.0, amortisation=[("2022-10-17", 0.3, "面值还本"), ("2023-10-16", 0.3, "面值还本"),
                                                 ("2024-08-15", 0.4, "面值还本")]))
    # Distressed: slides from AA- to C, its spread blowing out, yet keeps paying.
    b.append(Bond("1980321.IB", "19华远集团债", "enterprise", "华远实业集团有限公司", "2020-06-18", term_months=84,
                  ratings=[("2000-01-01", "AA-"), ("2023-09-14", "A+"), ("2024-05-20", "CC"), ("2024-09-23", "C")],
                  bond_rating="AA-", issuer_rating="C", issue_size=6.0, spread_bp=30.0, spread_vol_bp=3.0,
                  spread_moves=[("2023-09-14", 180.0), ("2024-05-20", 1200.0), ("2024-09-23", 2400.0)],
                  index_eligible=False))
    b.append(Bond("2080205.IB", "20金桥控股债", "enterprise", "金桥控股集团有限公司", "2020-07-09", term_months=60,
                  twins=("152511.XSHG",), ratings=[("2000-01-01", "AA+"), ("2023-06-12", "AA")],
                  bond_rating="AA", issuer_rating="AA", issue_size=10.0, spread_bp=12.0,
                  spread_moves=[("2023-06-12", 25.0)]))
    b.append(Bond("2180260.IB", "21临江城投债", "lgfv", "临江城市投资集团有限公司", "2021-07-15", term_months=84,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=8.0, options=[("赎回", None)]))
    b.append(Bond("2180333.IB", "21青山产投债", "enterprise", "青山产业投资有限公司", "2021-10-28", term_months=60,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=10.0,
                  spread_bp=6.0, gap_day="2023-08-16", index_eligible=False))
    b.append(Bond("1980150.IB", "19云港集团债", "enterprise", "云港集团有限公司", "2019-06-13", term_months=84,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=10.0, duplicate_day="2023-03-15", index_eligible=False, no_initial_cash_flow=True))
    b.append(Bond("2280044.IB", "22平原交投债", "lgfv", "平原交通投资有限公司", "2022-03-10", term_months=24,
                  coupon_frequency=0.0, coupon_method="zero_coupon", ratings=[("2000-01-01", "AA+")],
                  bond_rating="AA+", issuer_rating="AA+", issue_size=5.0, spread_bp=10.0))
    b.append(Bond("2280120.IB", "22白沙城投债", "lgfv", "白沙城市投资发展有限公司", "2022-05-19", term_months=84,
                  twins=("184390.XSHG",), ratings=[("2000-01-01", "AA")], bond_rating="AA", issuer_rating="AA",
                  issue_size=10.0, spread_bp=12.0))
    b.append(Bond("2380071.IB", "23天池城投债", "lgfv", "天池城建集团有限公司", "2023-03-30", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=8.0,
                  spread_bp=6.0))

    # Exchange corporate bonds, several with a holder put and a coupon reset at the put date.
    b.append(Bond("163567.XSHG", "20华远01", "corporate", "华远地产股份有限公司", "2020-06-15", term_months=60,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=20.0,
                  spread_bp=5.0, options=[("回售", "2023-06-15"), ("调整票面利率", "2023-06-15")],
                  coupon_rate=0.0380, coupon_changes=[("2023-06-15", 0.0290, "2023-05-10")]))
    b.append(Bond("175802.XSHG", "21东瑞01", "corporate", "东瑞控股股份有限公司", "2021-03-10", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=15.0,
                  spread_bp=8.0, options=[("回售", "2024-03-10")], coupon_rate=0.0360,
                  coupon_changes=[("2024-03-10", 0.0395, "2024-02-01")]))
    b.append(Bond("149321.XSHE", "20申港01", "corporate", "申港置业股份有限公司", "2020-12-08", term_months=60,
                  ratings=[("2000-01-01", "AA")], bond_rating="AA", issuer_rating="AA", issue_size=10.0,
                  spread_bp=10.0, options=[("回售", "2023-12-08")], coupon_rate=0.0420,
                  coupon_changes=[("2023-12-08", 0.0460, "2023-11-01")]))
    b.append(Bond("185123.XSHG", "22鼎城01", "corporate", "鼎城集团股份有限公司", "2022-01-14", term_months=60,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=20.0,
                  spread_bp=4.0, options=[("回售", "2025-01-14"), ("调整票面利率", "2025-01-14")]))
    b.append(Bond("149876.XSHE", "22宏泰01", "corporate", "宏泰科技股份有限公司", "2022-04-18", term_months=60,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=15.0,
                  spread_bp=5.0))
    b.append(Bond("188456.XSHG", "21明远02", "corporate", "明远电力股份有限公司", "2021-08-20", term_months=36,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=6.0, single_redemption_row=True))
    b.append(Bond("163999.XSHG", "20滨海03", "corporate", "滨海港口集团股份有限公司", "2020-02-20", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=8.0))
    b.append(Bond("115432.XSHG", "23城发01", "corporate_lgfv", "城发投资集团有限公司", "2023-06-08", term_months=36,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=15.0,
                  spread_bp=4.0))
    b.append(Bond("148765.XSHE", "24嘉禾01", "corporate", "嘉禾新能源股份有限公司", "2024-05-23", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=8.0))

    # Medium-term notes.
    b.append(Bond("102280543.IB", "22中原电力MTN001", "mtn", "中原电力股份有限公司", "2022-03-02", term_months=36,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=20.0,
                  spread_bp=3.0))
    b.append(Bond("101900812.IB", "19蓝海港务MTN002", "mtn", "蓝海港务集团有限公司", "2019-06-20", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=6.0))
    b.append(Bond("102101234.IB", "21长丰建设MTN001", "mtn_lgfv", "长丰建设投资有限公司", "2021-06-24", term_months=60,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=8.0, options=[("回售", "2024-06-24")], coupon_rate=0.0390,
                  coupon_changes=[("2024-06-24", 0.0430, "2024-05-15")]))
    b.append(Bond("102000987.IB", "20北辰化工MTN001", "mtn", "北辰化工集团有限公司", "2020-11-19", term_months=60,
                  ratings=[("2000-01-01", "AA+"), ("2024-03-18", "AAA")], bond_rating="AAA", issuer_rating="AAA",
                  issue_size=15.0, spread_bp=8.0, spread_moves=[("2024-03-18", 2.0)]))
    # Stepped coupon written into the terms at issue: 3.20% for three years, then 3.70%.
    b.append(Bond("102100456.IB", "21海川能源MTN002", "mtn", "海川能源股份有限公司", "2021-04-08", term_months=60,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=15.0,
                  spread_bp=4.0, coupon_rate=0.0320, coupon_changes=[("2024-04-08", 0.0370, "2021-04-06")]))
    b.append(Bond("102380999.IB", "23丰泽集团MTN001", "mtn", "丰泽集团有限公司", "2023-05-11", term_days=1000,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=8.0))
    b.append(Bond("102180777.IB", "21江渚水务PRN001", "mtn_lgfv", "江渚水务投资有限公司", "2021-09-09", term_months=60,
                  ratings=[("2000-01-01", "AA(2)")], bond_rating="AA", issuer_rating="AA", issue_size=5.0,
                  spread_bp=15.0, sector1=None, sector2="项目收益票据", concept=None))
    b.append(Bond("102380321.IB", "23信达物流MTN001", "mtn", "信达物流股份有限公司", "2023-08-17", term_months=36,
                  ratings=[("2000-01-01", "AAA")], bond_rating="AAA", issuer_rating="AAA", issue_size=10.0,
                  spread_bp=4.0))
    b.append(Bond("102480456.IB", "24恒远科技MTN001", "mtn", "恒远科技集团有限公司", "2024-01-25", term_months=36,
                  ratings=[("2000-01-01", "AA+")], bond_rating="AA+", issuer_rating="AA+", issue_size=10.0,
                  spread_bp=6.0))
    b.append(Bond("102100777.IB", "21中泰钢铁MTN001", "mtn", "中泰钢铁集团有限公司", "2021-03-18", term_months=36,
                  ratings=[("2000-01-01", "AA")], bond_rating="AA", issuer_rating="AA", issue_size=10.0,
                  spread_bp=12.0))

    # Short and super-short commercial paper: principal and simple interest at maturity.
    paper = [
        ("012281234.IB", "22中原电力SCP003", "scp", "中原电力股份有限公司", "2022-05-20", 270, "AAA"),
        ("012283456.IB", "22蓝海港务SCP005", "scp", "蓝海港务集团有限公司", "2022-10-13", 270, "AA+"),
        ("012380789.IB", "23北辰化工SCP002", "scp", "北辰化工集团有限公司", "2023-03-09", 270, "AA+"),
        ("012382345.IB", "23信达物流SCP008", "scp", "信达物流股份有限公司", "2023-08-24", 270, "AAA"),
        ("012480123.IB", "24中原电力SCP001", "scp", "中原电力股份有限公司", "2024-01-11", 270, "AAA"),
        ("012482222.IB", "24海川能源SCP006", "scp", "海川能源股份有限公司", "2024-06-06", 270, "AAA"),
        ("012483888.IB", "24恒远科技SCP010", "scp", "恒远科技集团有限公司", "2024-10-17", 270, "AA+"),
        ("042280456.IB", "22丰泽集团CP001", "cp", "丰泽集团有限公司", "2022-04-14", 365, "AA+"),
        ("042380111.IB", "23中泰钢铁CP001", "cp", "中泰钢铁集团有限公司", "2023-09-21", 365, "AA"),
    ]
    b += [Bond(i, a, k, who, v, term_days=d, coupon_frequency=0.0, coupon_method="zero_coupon",
               ratings=[("2000-01-01", r)], bond_rating="A-1", issuer_rating=r, issue_size=10.0, spread_bp=3.0)
          for i, a, k, who, v, d, r in paper]
    return b


def _plain_credit(rng):
    """Plain fixed-rate credit bonds that fill out the universe."""
    cities = ["锦江", "清河", "松山", "凤凰", "明湖", "瑞安", "九龙", "汇通", "龙泉", "星海",
              "永宁", "泰和", "安平", "华亭", "玉泉", "金沙", "银川", "长乐", "嘉兴", "宁远"]
    kinds = ["mtn", "lgfv", "mtn_lgfv", "enterprise", "corporate", "mtn", "lgfv", "corporate_lgfv"]
    grades = ["AAA", "AA+", "AA", "AAA", "AA+"]
    out = []
    for k, city in enumerate(cities):
        kind = kinds[k % len(kinds)]
        rating = grades[k % len(grades)]
        value = pd.Timestamp("2019-01-07") + pd.Timedelta(days=int(rng.integers(0, 2050)))
        years = [3, 5, 5, 7][k % 4]
        yy = value.year % 100
        if kind in ("corporate", "corporate_lgfv"):
            oid = f"{[188, 175, 149][k % 3]}{500 + k:03d}." + ("XSHE" if k % 3 == 2 else "XSHG")
            abbrev = f"{yy}{city}0{1 + k % 3}"
        elif kind in ("mtn", "mtn_lgfv"):
            oid = f"10{yy}{80000 + 137 * k:05d}.IB"
            abbrev = f"{yy}{city}MTN00{1 + k % 3}"
        else:
            oid = f"{yy}80{400 + k:03d}.IB"
            abbrev = f"{yy}{city}城投债" if kind == "lgfv" else f"{yy}{city}债"
        suffix = "城市投资集团有限公司" if "lgfv" in kind else "实业股份有限公司"
        out.append(Bond(oid, abbrev, kind, city + suffix, value, term_months=12 * years,
                        ratings=[("2000-01-01", rating)], bond_rating=rating, issuer_rating=rating,
                        issue_size=float(rng.integers(5, 30)), spread_bp=float(rng.normal(8, 6))))
    return out


def universe():
    """All bonds, in the order the store lists them."""
    rng = np.random.default_rng(5)
    bonds = _treasuries() + _rates() + _banks() + _credit() + _plain_credit(rng)
    ids = [b.order_book_id for b in bonds] + [t for b in bonds for t in b.twins]
    assert len(ids) == len(set(ids)), "duplicate bond codes"
    return bonds
