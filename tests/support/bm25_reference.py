#!/usr/bin/env python3
"""Okapi BM25 written out plainly, as an independent check of the keyword scorer.

Usage: bm25_reference.py CORPUS.json OUT.json

CORPUS.json: {"documents": [[term, ...], ...], "queries": [[term, ...], ...]}; the terms are already
tokenised, so no Unicode rules are needed here. OUT.json receives, for each query, the list of
[document index, score] of every document scoring above 0, best first (ties by document index).
Every document is scanned for every query; query terms count once, in first-appearance order.
"""
import json
import math
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        corpus = json.load(f)
    documents = corpus["documents"]
    n = float(len(documents))
    frequencies = []
    document_frequency = {}
    for terms in documents:
        counts = {}
        for term in terms:
            counts[term] = counts.get(term, 0) + 1
        frequencies.append(counts)
        for term in counts:
            document_frequency[term] = document_frequency.get(term, 0) + 1
    average = sum(float(len(t)) for t in documents) / n if documents else 0.0
    avgdl = 1.0 if average <= 1.0 else average

    results = []
    for query in corpus["queries"]:
        distinct = list(dict.fromkeys(query))
        ranked = []
        for position, terms in enumerate(documents):
            score = 0.0
            for term in distinct:
                tf = frequencies[position].get(term, 0)
                df = document_frequency.get(term, 0)
                if tf < 1 or df < 1:
                    continue
                idf = math.log((n - df + 0.5) / (df + 0.5) + 1.0)
                denominator = (float(len(terms)) * 0.75 / avgdl + 0.25) * 1.5 + tf
                score += (tf * 2.5 * idf) / denominator
            if score > 0.0:
                ranked.append([position, score])
        ranked.sort(key=lambda r: (-r[1], r[0]))
        results.append(ranked)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
