"""Constants shared across the package.

Every member is a plain ``str``: several native entry points accept exactly
``str`` and refuse subclasses, so Enum members would not get through.
"""


class AssetType:
    """Asset types of holdings: the values of the "asset_type" index level of a holdings series."""

    STOCK = "stock"
    FUND = "fund"
    FUTURES = "futures"
    BOND = "bond"
    INDEX = "index"
    PUBLIC_FUND = "public_fund"
    CASH = "cash"
    CONVERTIBLE = "convertible"
    HK_STOCK = "hk_stock"
    OPTION = "option"

    # Display names double as category/column labels, so they must stay
    # distinct from each other and from the catch-all "其他".
    _CHINESE = {
        STOCK: "股票",
        FUND: "基金",
        FUTURES: "期货",
        BOND: "债券",
        INDEX: "指数",
        PUBLIC_FUND: "公募基金",
        CASH: "现金",
        CONVERTIBLE: "可转债",
        HK_STOCK: "港股",
        OPTION: "期权",
    }

    @classmethod
    def members(cls):
        """Every asset type, in declaration order."""
        return (cls.STOCK, cls.FUND, cls.FUTURES, cls.BOND, cls.INDEX,
                cls.PUBLIC_FUND, cls.CASH, cls.CONVERTIBLE, cls.HK_STOCK, cls.OPTION)

    @classmethod
    def equity(cls):
        """The types whose returns come from exchange closes: STOCK, FUND, INDEX."""
        # Priced from exchange closes. Hong Kong stocks are left out: the data
        # client has no prices for them, so their returns come from the caller.
        return [cls.STOCK, cls.FUND, cls.INDEX]

    @classmethod
    def chinese(cls, asset_type):
        """The Chinese display name of an asset type (a category label); ValueError for another value."""
        try:
            return cls._CHINESE[asset_type]
        except (KeyError, TypeError):
            raise ValueError("未知资产类型: {!r}".format(asset_type)) from None


class BenchmarkType:
    """Benchmark types, the "type" of a benchmark description {"type": ..., "detail": ...}.

    INDEX: detail an index id; MIXED_INDEX: a dict from index id to weight,
    summing to 1; YIELD_RATE: a rate id ("YIELD<tenor>" of the treasury curve
    or an interbank offered rate such as "SHIBOR3M"); CASH: a return per date.
    """

    INDEX = "index"
    MIXED_INDEX = "mixed_index"
    YIELD_RATE = "yield_rate"
    CASH = "cash"

    @classmethod
    def members(cls):
        """Every benchmark type, in declaration order."""
        return (cls.INDEX, cls.MIXED_INDEX, cls.YIELD_RATE, cls.CASH)

    @classmethod
    def contains(cls, value):
        """Whether ``value`` is a text equal to one of the benchmark types."""
        # Non-text values (arrays, frames) would make ``==`` ambiguous; they are never members.
        return isinstance(value, str) and value in cls.members()


class BrinsonStandard:
    """Classification standards of an industry Brinson attribution (classify_by_industry)."""

    # The first two are handed unchanged to the stock-industry lookup.
    SHENWAN = "sws"
    ZHONGXIN = "citics"
    TRANSACTION_TYPE = "transaction_type"
    ASSET_CLASS = "asset_class"
    BOND_SECTOR1 = "bond_sector1"
    BOND_SECTOR2 = "bond_sector2"
    NATION_ECON = "nation_econ"
    FUTURES_VARIETIES = "futures_varieties"

    @classmethod
    def members(cls):
        """Every standard, in declaration order."""
        return (cls.SHENWAN, cls.ZHONGXIN, cls.TRANSACTION_TYPE, cls.ASSET_CLASS,
                cls.BOND_SECTOR1, cls.BOND_SECTOR2, cls.NATION_ECON, cls.FUTURES_VARIETIES)


class StockFactorModel:
    """Versions of the stock risk-factor model: V1 and V2."""

    # Passed as-is to the data client's ``model`` argument.
    V1 = "v1"
    V2 = "v2"

    @classmethod
    def members(cls):
        """Every model version, in declaration order."""
        return (cls.V1, cls.V2)

    @classmethod
    def contains(cls, value):
        """Whether ``value`` is a text equal to one of the model versions."""
        return isinstance(value, str) and value in cls.members()


class AnalysisModel:
    """Names of the analysis models that report progress through the analysis context."""

    CAMPISI = "campisi"


class MongoCollections:
    """Names of the MongoDB collections of the benchmark cache."""

    # Collection names; the cache registry keys ("index_holding_returns",
    # "loadings_and_return", ...) are chosen by the callers, not here.
    BENCHMARK_BOND_FACTOR = "benchmark_bond_factor"
    BENCHMARK_HOLDING_RETURNS = "benchmark_holding_returns"
    BENCHMARK_FACTOR = "benchmark_factor"
    BENCHMARK_FACTOR_V2 = "benchmark_factor_v2"
