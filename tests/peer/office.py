"""A private headless LibreOffice for one script: its own user profile in a
temporary directory, reached over a named pipe, stopped by the script.

Used by the peer tests and by the fixture generator.
"""
import os
import shutil
import subprocess
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def props(**kwargs):
    out = []
    for key, value in kwargs.items():
        p = PropertyValue()
        p.Name = key
        p.Value = value
        out.append(p)
    return tuple(out)


def file_url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def profile_arg(profile_dir):
    return "-env:UserInstallation=" + file_url(profile_dir)


class office_session:
    """with office_session() as office: office.desktop ..."""

    def __init__(self, start_timeout=90):
        self.start_timeout = start_timeout
        self.dir = None
        self.proc = None
        self.desktop = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="rcdrop_office_")
        pipe = "rcdrop_%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
        self.proc = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--norestore", "--nologo",
             "--nodefault", profile_arg(os.path.join(self.dir, "profile")),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + self.start_timeout
        while True:
            try:
                ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if self.proc.poll() is not None or time.time() > deadline:
                    self._stop_process()
                    raise RuntimeError("soffice did not start")
                time.sleep(0.3)
        self.ctx = ctx
        self.smgr = ctx.ServiceManager
        self.desktop = self.smgr.createInstanceWithContext(
            "com.sun.star.frame.Desktop", ctx)
        return self

    def load(self, path, **kwargs):
        return self.desktop.loadComponentFromURL(
            file_url(path), "_blank", 0, props(Hidden=True, **kwargs))

    def new_calc(self):
        return self.desktop.loadComponentFromURL(
            "private:factory/scalc", "_blank", 0, props(Hidden=True))

    def _stop_process(self):
        if self.proc is not None:
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __exit__(self, *exc):
        try:
            if self.desktop is not None:
                self.desktop.terminate()
        except Exception:
            pass  # the bridge drops when the office quits
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self._stop_process()
        return False
