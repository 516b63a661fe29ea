@echo off
rem Stand-in for the .cmd launchers that npm and similar tools install on
rem Windows (npm.cmd, npx.cmd): hands its arguments on to the fake tool
rem executable named by VELK_FAKE_TOOL, the way those launchers do.
"%VELK_FAKE_TOOL%" %*
exit /b %ERRORLEVEL%
