# The rest of the Windows tree: the import checks, the texture files and the zip-ready folder.
