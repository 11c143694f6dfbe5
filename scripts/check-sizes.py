#!/usr/bin/env python3
"""Keeps the sources small enough to read: every C++ source and header of
the repository under 800 lines, and every function of the application's
upper folders (viewer, workflow, layerseg) under 100 lines.
Usage: scripts/check-sizes.py [repository root]; prints each file or
function over its limit and exits 1 when there is one.

Functions are found by brace matching after comments and literals are
blanked out; a body that opens after a parenthesised head outside any other
function counts, with lambdas inside it counted as part of it."""
import os, re, sys

FILE_LIMIT = 800
FUNCTION_LIMIT = 100
FUNCTION_FOLDERS = ("viewer", "workflow", "layerseg")
SOURCE_FOLDERS = ("octlib", "layercost", "graphsearch", "layerseg", "studydata",
                  "workflow", "viewer", "resources", "app", "tests", "bench")
def strip(src):
    out=[];i=0;n=len(src)
    while i<n:
        c=src[i]
        if src.startswith('//',i):
            j=src.find('\n',i); j=n if j<0 else j; out.append(' '*(j-i)); i=j
        elif src.startswith('/*',i):
            j=src.find('*/',i+2); j=n if j<0 else j+2
            out.append(re.sub(r'[^\n]',' ',src[i:j])); i=j
        elif src.startswith('R"',i):
            m=re.match(r'R"([^(]*)\(',src[i:]); d=m.group(1) if m else ''
            j=src.find(')'+d+'"',i); j=n if j<0 else j+len(d)+2
            out.append(re.sub(r'[^\n]',' ',src[i:j])); i=j
        elif c in '"\'':
            j=i+1
            while j<n and src[j]!=c:
                j+=2 if src[j]=='\\' else 1
            out.append(c+' '*(j-i-1)+c); i=j+1
        else:
            out.append(c); i+=1
    return ''.join(out)
CTRL=re.compile(r'\b(if|for|while|switch|catch|do|else|try)\b\s*(\(|$)')
def scan(path,limit,res):
    s=strip(open(path,errors='replace').read())
    stack=[]  # entries: 'scope' or ('func',startline,name)
    last=0
    for i,c in enumerate(s):
        if c in ';':
            last=i+1
        elif c=='{':
            head=s[last:i]; kind='block'
            infunc=any(isinstance(e,tuple) for e in stack)
            h=head.strip()
            if not infunc:
                if re.search(r'\b(namespace|class|struct|union|enum)\b',h) and not re.search(r'\)\s*(const)?\s*$',h):
                    kind='scope'
                elif re.search(r'^extern\s*"',h) or h.startswith('extern'):
                    kind='scope'
                elif ')' in h and not CTRL.search(h.split('\n')[-1]) and not h.endswith('='):
                    m=re.search(r'([~\w:<>]+)\s*\(',h)
                    name=m.group(1) if m else '?'
                    # start line: first non-blank line of head
                    off=last+len(head)-len(head.lstrip())
                    kind=('func',s.count('\n',0,off)+1,name)
                else:
                    kind='scope' if not stack or all(e=='scope' for e in stack) and ('=' not in h) else 'block'
            stack.append(kind); last=i+1
        elif c=='}':
            if stack:
                k=stack.pop()
                if isinstance(k,tuple):
                    end=s.count('\n',0,i)+1
                    ln=end-k[1]+1
                    if ln>limit: res.append((ln,path,k[1],k[2]))
            last=i+1
def sources(root):
    for folder in SOURCE_FOLDERS:
        for r, _, names in os.walk(os.path.join(root, folder)):
            for n in sorted(names):
                if n.endswith((".cpp", ".h")):
                    yield os.path.join(r, n)

def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    bad = False
    for path in sources(root):
        rel = os.path.relpath(path, root)
        with open(path, errors="replace") as f:
            lines = f.read().count("\n")
        if lines >= FILE_LIMIT:
            print(f"{rel}: {lines} lines, at least {FILE_LIMIT}")
            bad = True
        if rel.split(os.sep)[0] in FUNCTION_FOLDERS:
            found = []
            scan(path, FUNCTION_LIMIT, found)
            for length, _, line, name in found:
                print(f"{rel}:{line}: {name} is {length} lines, over {FUNCTION_LIMIT}")
                bad = True
    sys.exit(1 if bad else 0)

main()
