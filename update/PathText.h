#pragma once

#include <string>

// How names and paths are written into the texts the user reads, and compared.

// The path as the user can find it: absolute, without "." steps.
std::string FullPath(const std::string& path);
// The folder holding path: "." for a bare name.
std::string FolderOf(const std::string& path);
// The name in double quotes, as every message shows a file name.
std::string Quoted(const std::string& name);
// The text with its ASCII letters in lower case: keys and file names compared without letter
// case are plain ASCII.
std::string LowerCase(std::string text);
