# Writes the text of INPUT into OUTPUT as a C++ raw string literal, for #include inside an
# initialiser.
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}" "R\"quor_text(${content})quor_text\"\n")
