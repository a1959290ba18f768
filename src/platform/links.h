#pragma once

#include "platform/filefailure.h"

#include <QByteArray>

#include <optional>

// Symbolic links as the kernel's protected_symlinks rule follows them, whatever that setting is
// on the running system: in a sticky folder that every user may write, a link is followed only
// when it belongs to the user or to the folder's owner. Links elsewhere are followed.
namespace FileIo::Links {

// The file that path names: path itself, or the end of its chain of symbolic links, which need
// not exist yet. Nothing, with the failure, where the chain cannot or may not be followed
// (ForeignLink for a link that another user planted in a shared folder). Links in the folders
// above are the kernel's to follow, under its own rule.
std::optional<QByteArray> follow(QByteArray path, Failure &failure);

QByteArray folderOf(const QByteArray &path);
QByteArray nameOf(const QByteArray &path);

} // namespace FileIo::Links
