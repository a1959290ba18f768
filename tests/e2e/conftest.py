"""Fixtures of the end-to-end scenarios; the helpers are in veilnote_e2e.py."""

import os

import pytest

from veilnote_e2e import Session

_outcomes = {"passed": 0, "failed": 0, "skipped": 0}


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Keeps each phase's report on the test, so the fixture knows at teardown whether it failed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"e2e_report_{report.when}", report)


def pytest_runtest_logreport(report):
    if report.failed:
        _outcomes["failed"] += 1
    elif report.skipped:
        _outcomes["skipped"] += 1
    elif report.passed and report.when == "call":
        _outcomes["passed"] += 1


def pytest_sessionfinish(session, exitstatus):
    # ctest marks a test skipped by its exit status (E2E_SKIP_RETURN_CODE), and pytest ends with
    # 0 when every test was skipped.
    code = os.environ.get("E2E_SKIP_RETURN_CODE")
    if code and exitstatus == 0 and _outcomes["skipped"] and not (
        _outcomes["passed"] or _outcomes["failed"]
    ):
        session.exitstatus = int(code)


@pytest.fixture
def x_session(request):
    """The X server and the window manager; the scenario starts the program itself. A scenario
    marked ``@pytest.mark.desktop(theme=..., dpi=...)`` gets that desktop (see Session)."""
    marker = request.node.get_closest_marker("desktop")
    session = Session(request.node.name, **(marker.kwargs if marker else {}))
    try:
        session.begin()
    except BaseException as error:
        session.close(show_logs=not isinstance(error, pytest.skip.Exception))
        raise
    yield session
    reports = [getattr(request.node, f"e2e_report_{when}", None) for when in ("setup", "call")]
    failed = any(report is None or report.failed for report in reports)
    if failed:
        session.failure_screenshot()
    session.close(show_logs=failed)


@pytest.fixture
def session(x_session):
    """The program, started, with its main window active."""
    x_session.start_veilnote()
    return x_session
