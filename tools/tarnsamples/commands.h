// commands.h - the tarnsamples commands, one source file each: each parses its arguments
// (argv[1] is the command's name), calls the core and prints; it returns the exit code.
#pragma once

int CmdList(int argc, char** argv);
int CmdSetup(int argc, char** argv);
int CmdInsert(int argc, char** argv);
int CmdDelete(int argc, char** argv);
int CmdExport(int argc, char** argv);
int CmdApply(int argc, char** argv);
int CmdNotes(int argc, char** argv);
