"""Selector document: loading, schema, placeholder substitution, strategy building, version test."""

import importlib.resources
import json

import pytest

from pellix.infra.uia.selectors import resolver as R

DEFAULT_FAILURE = "无法加载内置选择器 JSON：pellix/infra/uia/selectors/wechat_4_1_plus.json"
NAMES = ["MAIN_WINDOW", "SESSION_LIST", "CHAT_SEARCH_BOX", "CHAT_INPUT", "SEND_BUTTON", "CHAT_TITLE",
         "CHAT_MEMBER_COUNT"]


def test_module_names_and_error_kinds():
    public = [k for k in vars(R) if not k.startswith("_")]
    assert public == ["logger", "is_alive", "bring_to_front_force", "VersionError",
                      "SelectorNotFound", "StrategyBuildError", "is_supported_version_str",
                      "SelectorResolver"]
    assert R.logger.name == "pellix.infra.uia.selectors.resolver"
    from pellix.infra.uia import deskkit
    assert R.is_alive is deskkit.is_alive
    assert R.bring_to_front_force is deskkit.bring_to_front_force
    assert issubclass(R.SelectorNotFound, KeyError)
    assert issubclass(R.StrategyBuildError, RuntimeError)
    assert issubclass(R.VersionError, RuntimeError)


def test_default_document_has_every_logical_name_and_builds():
    r = R.SelectorResolver()
    assert r._range == ">=4.1"
    for name in NAMES:
        chain = r.get(name)
        assert chain and all("by" in s for s in chain)
        assert all(isinstance(s["timeout"], float) for s in chain if "timeout" in s)
    assert float(r._timeouts["chat_search_box"]) == 2.5


def test_empty_path_reads_the_default_resource():
    assert R.SelectorResolver(path="").get("MAIN_WINDOW") == R.SelectorResolver().get("MAIN_WINDOW")


def test_path_document_is_read_as_utf8_and_keeps_member_order(tmp_path):
    doc = {"selectors": {"X": {"strategies": [{"name": "微信", "by": "control", "z": 1, "a": 2}]}}}
    p = tmp_path / "doc.json"
    p.write_text(json.dumps(doc, ensure_ascii=False), encoding="utf-8")
    s = R.SelectorResolver(path=str(p)).get("X")[0]
    assert list(s) == ["name", "by", "z", "a"] and s["name"] == "微信"


@pytest.mark.parametrize("content, error", [
    (None, FileNotFoundError),                 # no such file: the open error itself
    (b"{not json", json.JSONDecodeError),
    (b"\xff\xfe{}", UnicodeDecodeError),
])
def test_path_errors_pass_unchanged(tmp_path, content, error):
    p = tmp_path / "doc.json"
    if content is not None:
        p.write_bytes(content)
    with pytest.raises(error) as info:
        R.SelectorResolver(path=str(p))
    assert DEFAULT_FAILURE not in str(info.value)


def test_default_resource_failure_is_file_not_found_chained(monkeypatch):
    def broken(package):
        raise ModuleNotFoundError("no package " + str(package))
    monkeypatch.setattr(importlib.resources, "files", broken)
    with pytest.raises(FileNotFoundError) as info:
        R.SelectorResolver()
    assert str(info.value) == DEFAULT_FAILURE
    assert isinstance(info.value.__cause__, ModuleNotFoundError)


def test_data_wins_over_path_and_is_used_in_place():
    data = {"selectors": {"X": {"strategies": [{"by": "control", "name": "@k"}]}},
            "globals": {"locale_names": {"k": ["a", "b"]}}}
    r = R.SelectorResolver(data, "/no/such/file.json")
    assert r._doc is data
    built = r.get("X")[0]
    assert built["name"] is data["globals"]["locale_names"]["k"]   # the document's own value
    assert data["selectors"]["X"]["strategies"][0]["name"] == "@k"  # document unchanged


@pytest.mark.parametrize("data, error", [
    ([1], AttributeError),                       # document not a map
    ({"globals": [1]}, AttributeError),          # globals not a map
])
def test_faulty_document_shapes_fail_construction(data, error):
    with pytest.raises(error):
        R.SelectorResolver(data)


def test_missing_or_empty_entries_raise_selector_not_found():
    r = R.SelectorResolver({"selectors": {"E": {}, "N": None, "S": {"strategies": []}}})
    for name in ["E", "N", "ABSENT"]:
        with pytest.raises(KeyError) as info:
            r.get(name)
        assert type(info.value) is R.SelectorNotFound and info.value.args == (name,)
    assert r.get("S") == []
    empty = R.SelectorResolver({})
    with pytest.raises(R.SelectorNotFound):
        empty.get("MAIN_WINDOW")
    assert empty.resolve_all("MAIN_WINDOW", root=None) == []


def test_selectors_that_are_not_a_map_fail_every_get_with_the_type_fault():
    with pytest.raises(AttributeError):
        R.SelectorResolver({"selectors": ["MAIN_WINDOW"]}).get("MAIN_WINDOW")


def test_strategy_without_by_fails_the_whole_chain_with_the_printed_map():
    r = R.SelectorResolver({"selectors": {"X": {"strategies": [
        {"by": "control"}, {"name": "{{a}}", "timeout": "x"}]}}})
    with pytest.raises(R.StrategyBuildError) as info:
        r.get("X")
    assert str(info.value) == "strategy missing 'by': {'name': '{{a}}', 'timeout': 'x'}"


DOC = {
    "globals": {
        "locale_names": {"title": ["微信", "Weixin"], "one": "搜索", "empty": "", "none": [],
                         "timeouts": "locale-key", "": "empty-key", "zero": 0},
        "timeouts": {"box": 2, "text": "1.25", "": 3.5, "bad": "soon"},
    },
    "selectors": {},
}


@pytest.mark.parametrize("value, vars, expected", [
    ("plain", {}, "plain"),
    ("{name} {{x}}", {}, "{name} {{x}}"),          # missing variable: exactly as written
    ("{{x}}", {}, "{x}"),                           # doubled braces only: single braces
    ("{who}!", {"who": "A"}, "A!"),
    ("{m[k]}", {"m": {}}, "{m[k]}"),                # missing key in a map variable
    ("{m[k]:>3}", {"m": {"k": "a"}}, "  a"),
    ("@title", {}, ["微信", "Weixin"]),
    ("@one", {}, "搜索"),
    ("@empty", {}, "@empty"),                       # empty locale values leave the text
    ("@none", {}, "@none"),
    ("@zero", {}, "@zero"),
    ("@absent", {}, "@absent"),
    ("@timeouts", {}, "locale-key"),                # no dot: a locale key
    ("@", {}, "empty-key"),
    ("@timeouts.box", {}, 2.0),
    ("@timeouts.text", {}, 1.25),
    ("@timeouts.", {}, 3.5),
    ("@timeouts.nope", {}, 1.5),
    ("@{k}", {"k": "one"}, "搜索"),                # formatted first, then looked up
    (["@one", ["@title", 3], {"x": "{{y}}"}], {}, ["搜索", [["微信", "Weixin"], 3], {"x": "{y}"}]),
    (7, {}, 7), (None, {}, None), (True, {}, True),
])
def test_placeholder_substitution(value, vars, expected):
    r = R.SelectorResolver(DOC)
    out = r._build_strategy({"by": "control", "v": value}, **vars)["v"]
    assert out == expected and type(out) is type(expected)


@pytest.mark.parametrize("value, error", [
    ("{}", IndexError), ("{0}", IndexError), ("a { b", ValueError), ("}", ValueError),
    ("{x!z}", ValueError), ("@timeouts.bad", ValueError),
])
def test_formatting_and_conversion_faults_fail_the_build(value, error):
    r = R.SelectorResolver(DOC)
    with pytest.raises(error):
        r._build_strategy({"by": "control", "v": value}, x="1")


@pytest.mark.parametrize("timeout, expected", [("0.25", 0.25), (2, 2.0), ("@timeouts.nope", 1.5)])
def test_timeout_is_converted_to_a_number(timeout, expected):
    out = R.SelectorResolver(DOC)._build_strategy({"by": "path", "timeout": timeout})
    assert out["timeout"] == expected and isinstance(out["timeout"], float)


def test_timeout_that_does_not_convert_fails_and_a_null_by_builds():
    r = R.SelectorResolver(DOC)
    with pytest.raises(ValueError):
        r._build_strategy({"by": "control", "timeout": "soon"})
    assert r._build_strategy({"by": None}) == {"by": None}


def test_locale_or_timeouts_that_are_not_maps_fail_only_their_references():
    r = R.SelectorResolver({"globals": {"locale_names": [1], "timeouts": 5}})
    assert r._build_strategy({"by": "x", "v": "text"})["v"] == "text"
    for value in ["@title", "@timeouts.box"]:
        with pytest.raises(AttributeError):
            r._build_strategy({"by": "x", "v": value})


@pytest.mark.parametrize("ver, ok", [
    ("4.1", True), ("4.1.2", True), ("4.10", True), ("10.0", True), ("4.1beta", True),
    (" 4.1 ", True), (4.1, True), ("4.0.9", False), ("3.9", False), ("4", False), ("v4.1", False),
])
def test_version_test(ver, ok):
    assert R.is_supported_version_str(ver) is ok


@pytest.mark.parametrize("t, expected", [
    ("Edit", "EditControl"), ("EditControl", "EditControl"), ("", ""), ("list", "list"),
    ("ToolBar", "ToolBarControl"), (None, None),
])
def test_norm_type(t, expected):
    assert R.SelectorResolver({})._norm_type(t) == expected


def test_fields_and_control_type_map():
    r = R.SelectorResolver({"version_range": None})
    assert r._range is None                       # a present member counts, null included
    assert r._globals == {} and r._selectors == {} and r._locale == {} and r._timeouts == {}
    assert r._cache == {}
    assert list(r._ctype_map.items()) == [
        ("Window", "WindowControl"), ("Group", "GroupControl"), ("Edit", "EditControl"),
        ("Button", "ButtonControl"), ("List", "ListControl"), ("ListItem", "ListItemControl"),
        ("Pane", "PaneControl"), ("Text", "TextControl"), ("ToolBar", "ToolBarControl")]
