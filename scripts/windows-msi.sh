#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Windows installer from the folder the zip is made of, with Debian's wixl (msitools):
# a per-user install, without administrator rights, into the user's programs folder
# (%LOCALAPPDATA%\Programs\Kestrel), a Start-menu shortcut with the icon, an Add/Remove Programs
# entry with icon, version and publisher, and a fixed upgrade code, so that a newer installer (or
# the same one again) replaces what is installed. Uninstalling removes every file it installed;
# the settings the window stored stay, as with other Windows programs.
#
#   windows-msi.sh FOLDER VERSION OUT.msi
set -euo pipefail
cd "$(dirname "$0")/.."

folder=$1
version=$2
out=$3
# Never change this: it is what makes one Kestrel installer replace another.
upgrade_code=6F1B3C52-8A4E-4C1B-9E0D-4B7A2D5C9E31
# wixl takes sources relative to where it runs: a folder of its own, with links to the files.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(realpath "$folder")" "$work/files"
cp packaging/icons/kestrel.ico "$work/"
wxs=$work/kestrel.wxs
out=$(realpath -m "$out")

# The source text, generated from the folder's files: one component each, keyed by a value under
# the user's own registry key, as a per-user install wants; component ids and GUIDs are derived
# from the file's path, so they stay the same from one version to the next.
(cd "$work" && /usr/bin/python3 - files "$version" "$upgrade_code" kestrel.ico) \
    >"$wxs" <<'PYTHON'
import os, sys, uuid
from xml.sax.saxutils import quoteattr as q

folder, version, upgrade, icon = sys.argv[1:5]
namespace = uuid.UUID(upgrade)
# A key of the installer's own, beside the window's settings key and not in it: the settings
# stay when Kestrel is removed, and removing the settings leaves the installation whole.
key = r"Software\Pellworth\Kestrel Installer"
ids = {}

def ident(prefix, path):
    return prefix + uuid.uuid5(namespace, path).hex[:24]

def component(path, body):
    cid = ident("c", path)
    ids.setdefault("components", []).append(cid)
    guid = str(uuid.uuid5(namespace, "component:" + path)).upper()
    return (f'<Component Id="{cid}" Guid="{guid}">'
            f'<RegistryValue Root="HKCU" Key="{key}" Name={q(path)} Type="integer" Value="1" KeyPath="yes"/>'
            f"{body}</Component>")

def directory(relative, name):
    full = os.path.join(folder, relative)
    did = "INSTALLDIR" if relative == "" else ident("d", relative)
    parts = []
    for entry in sorted(os.listdir(full)):
        path = os.path.join(relative, entry)
        if os.path.isdir(os.path.join(folder, path)):
            parts.append(directory(path, entry))
        else:
            parts.append(component(path, f'<File Id="{ident("f", path)}" Name={q(entry)} '
                                         f'Source={q(os.path.join(folder, path))}/>'))
    # The folder goes when the last of its files goes.
    parts.append(component(relative + "/", f'<RemoveFolder Id="{ident("r", relative + "/")}" On="uninstall"/>'))
    return f'<Directory Id="{did}" Name={q(name)}>' + "".join(parts) + "</Directory>"

tree = directory("", "Kestrel")
shortcut = component("shortcut", 
    '<Shortcut Id="startMenu" Name="Kestrel" Description="Watch and steer a pan/tilt network camera" '
    'Target="[INSTALLDIR]kestrel.exe" WorkingDirectory="INSTALLDIR" Icon="kestrel.ico"/>'
    '<RemoveFolder Id="removeProgramsEntry" On="uninstall"/>')
programs = component("programs/",
    '<RemoveFolder Id="removeProgramsFolder" On="uninstall"/>')
refs = "".join(f'<ComponentRef Id="{c}"/>' for c in ids["components"])
print(f'''<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Kestrel" Language="1033" Version="{version}" Manufacturer="Pellworth"
           UpgradeCode="{upgrade}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description="Kestrel {version}, a client for a pan/tilt network camera"
             Manufacturer="Pellworth"/>
    <MajorUpgrade DowngradeErrorMessage="A newer Kestrel is already installed."/>
    <Media Id="1" Cabinet="kestrel.cab" EmbedCab="yes"/>
    <Icon Id="kestrel.ico" SourceFile={q(icon)}/>
    <Property Id="ARPPRODUCTICON" Value="kestrel.ico"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="UserPrograms" Name="Programs">{tree}{programs}</Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">{shortcut}</Directory>
    </Directory>
    <Feature Id="Kestrel" Title="Kestrel" Level="1">{refs}</Feature>
  </Product>
</Wix>''')
PYTHON
(cd "$work" && wixl --arch x64 -o "$out" kestrel.wxs)
echo "==> windows-msi: $out ($(du -h "$out" | cut -f1))"
