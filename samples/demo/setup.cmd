@echo off
echo Demo Tool is installed in %CD%
